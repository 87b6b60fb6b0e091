/*
 * Agrees to every address, so a caller that asks first still reaches openURL and its log line.
 */
#include "framework/xdg/url_opener.h"

#include "platform/os/system_log.h"

namespace fw {

bool LogOnlyUrlOpener::canOpenURL(const std::string&) { return true; }

bool LogOnlyUrlOpener::openURL(const std::string& url) {
    platform::systemLog(("UrlOpener: not opening '" + url + "' (no opener on this platform)").c_str());
    return false;
}

}  // namespace fw

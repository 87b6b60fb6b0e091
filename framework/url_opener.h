#pragma once
// Addresses that leave the application: a store page, a web page, a mail draft,
// another application's scheme. The add-ons ask canOpenURL before they offer a
// link and hand it over with openURL; which program takes it is the platform's
// affair. The defaults answer as a platform that cannot open anything: no, and
// nothing happens. xdg_url_opener.h is the Linux desktop's.

#include <string>

namespace fw {

class UrlOpener {
public:
    UrlOpener() = default;
    virtual ~UrlOpener() = default;
    UrlOpener(const UrlOpener&) = delete;
    UrlOpener& operator=(const UrlOpener&) = delete;

    // Whether some program on the device takes addresses like `url` (its scheme).
    virtual bool canOpenURL(const std::string& /*url*/) { return false; }
    // Hands `url` to the program that takes it; false when it was not handed over.
    virtual bool openURL(const std::string& /*url*/) { return false; }
};

}  // namespace fw

#pragma once
// Addresses that leave the application: a store page, a web page, a mail draft,
// another application's scheme. The add-ons ask canOpenURL before they offer a
// link and hand it over with openURL; which program takes it is the platform's
// affair. xdg_url_opener.h is the Linux one.

#include <string>

namespace fw {

class UrlOpener {
public:
    UrlOpener() = default;
    virtual ~UrlOpener() = default;
    UrlOpener(const UrlOpener&) = delete;
    UrlOpener& operator=(const UrlOpener&) = delete;

    // Whether some program on the device takes addresses like `url` (its scheme).
    virtual bool canOpenURL(const std::string& url) = 0;
    // Hands `url` to the program that takes it; false when it was not handed over.
    virtual bool openURL(const std::string& url) = 0;
};

}  // namespace fw

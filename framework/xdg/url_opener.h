#pragma once
// Opens addresses outside the application (the store's page, a web page, a mail
// address). The defaults answer as a platform that cannot open anything: no, and
// nothing happens. The shell's opener on a desktop is XdgUrlOpener
// (xdg_url_opener.h). LogOnlyUrlOpener stands in where there is no run loop to
// reap a program with: it answers that it can open every address and, asked to,
// writes the address to the system log and opens nothing.

#include <string>

namespace fw {

class UrlOpener {
public:
    UrlOpener() = default;
    virtual ~UrlOpener() = default;
    UrlOpener(const UrlOpener&) = delete;
    UrlOpener& operator=(const UrlOpener&) = delete;

    virtual bool canOpenURL(const std::string& /*url*/) { return false; }
    // Whether the address was handed on.
    virtual bool openURL(const std::string& /*url*/) { return false; }
};

class LogOnlyUrlOpener : public UrlOpener {
public:
    bool canOpenURL(const std::string& url) override;
    // Logs "UrlOpener: not opening '<url>' (no opener on this platform)"; answers false.
    bool openURL(const std::string& url) override;
};

}  // namespace fw

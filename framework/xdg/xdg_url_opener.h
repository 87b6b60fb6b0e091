#pragma once
// The URL opener on a Linux desktop: addresses go to the desktop's preferred
// program through xdg-open, and canOpenURL asks xdg-mime whether a program takes
// the address's scheme.
//
// Addresses come from configuration and scripts, so only what a link may safely
// be leaves the application: the schemes http, https and mailto (any case), at
// most 2 KiB, with no control characters and no spaces. Anything else is refused
// with the log line "UrlOpener: refused '<first 64 characters>'". xdg-open runs
// with the address as its one argument (posix_spawnp, never a shell), and the
// child is reaped from the run loop. Without a desktop session (neither DISPLAY
// nor WAYLAND_DISPLAY set) or under --headless nothing is opened and canOpenURL
// answers no for every address. Main thread only.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "framework/runtime/run_loop.h"
#include "framework/xdg/program_launcher.h"
#include "framework/xdg/url_opener.h"

namespace fw {

class XdgUrlOpener final : public UrlOpener {
public:
    static constexpr size_t kMaxUrlBytes = 2048;

    // The run loop reaps the programs started; it must outlive the opener.
    explicit XdgUrlOpener(RunLoop& loop) : m_launcher(loop) {}

    bool canOpenURL(const std::string& url) override;
    bool openURL(const std::string& url) override;
    // canOpenURL's question, from any thread (it touches no opener): the
    // installed-app check asks it off the main thread.
    static bool hasHandlerFor(const std::string& url);

    // Whether `url` may leave the application (the rules above).
    static bool mayLeave(std::string_view url);
    // The scheme of `url` in lower case when it is one ([a-z][a-z0-9+.-]{0,31}
    // before the first ":"); empty otherwise.
    static std::string schemeOf(std::string_view url);
    // Whether there is a desktop session to open anything in.
    static bool hasDesktop();

    // Programs started and not yet reaped.
    size_t pendingChildren() const { return m_launcher.pendingChildren(); }

private:
    ProgramLauncher m_launcher;
};

}  // namespace fw

#pragma once
// Stand-in for what the device tells a starting application about its screen:
// the display size in points, the content scale and whether the tablet user
// interface is wanted. A Linux process has no such answer, so they come from
// command-line flags of the application (defaults: a 320x480 phone at scale 1):
//     --display-size=WxH   --display-scale=S   --tablet
// One process-wide record; the device-information registry reads it when it is built.

#include <string>

namespace platform {

struct LaunchOptions {
    int displayWidth = 320;
    int displayHeight = 480;
    float displayScale = 1.0f;
    bool tablet = false;
};

// The options in effect (the defaults until set).
const LaunchOptions& launchOptions();
// Replaces the options in effect (the shell after parsing; tests).
void setLaunchOptions(const LaunchOptions& options);

// Reads the flags above from argv[1..argc-1] into `options`, starting from its
// current values; other arguments are left alone. On a malformed flag returns
// false with `error` naming it, and `options` is unchanged.
bool parseLaunchOptions(int argc, const char* const* argv, LaunchOptions& options, std::string& error);

}  // namespace platform

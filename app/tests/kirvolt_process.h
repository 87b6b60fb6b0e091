#pragma once
// kirvolt run as a process by the application's end-to-end tests: the command's
// status and output, a scratch directory outside the build tree, the screenshots
// it writes, and where the sample scene puts its service buttons.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/math.h"

namespace kirvolt_test {

struct ProcessRun {
    int status = -1;
    // The signal that ended the process, when the runner saw one; else 0.
    int signal = 0;
    int pid = 0;
    std::string output;  // stdout and stderr
};

// The whole text of `path`; empty when it cannot be read.
std::string fileText(const std::string& path);

// How many times `part` occurs in `text` (overlapping ones counted).
size_t occurrences(const std::string& text, const std::string& part);

// Runs `command` through the shell, its output captured.
ProcessRun runCommand(const std::string& command);

// A directory outside the build tree, removed at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path;
};

// kirvolt from `dir` with no display and --home-dir=home (inside `dir`), the
// sample bundle found from the executable.
ProcessRun runHeadless(const ScratchDir& dir, const std::string& flags);

// The frames the game's view drew in a run of runHeadless with --frame-stats, as its
// statistics at the end count them (a row each but the newest): frames a screen
// draws on its own over the stopped view are not among them. -1 without the file.
int gameFramesDrawn(const ScratchDir& dir);

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

bool readPng(const std::string& path, Picture& picture);
uint8_t channel(float c);
// Each channel within 2 of `c`.
void expectColor(const Picture& p, int x, int y, const engine::Color<float>& c);

struct Point {
    int x = 0, y = 0;
};
// The centre, in screen points from the top left, of the sample scene's service
// button `label`: kirvolt runs one headless frame and the engine log's line
// "engine.lua: service button '<label>' in slot <n> at <x>,<y> 80x24" gives its
// rectangle. None when the scene has no such button. Scene tests tap service
// buttons only through this.
std::optional<Point> serviceButtonCentre(const std::string& label);

// tools/thornvex-dev-service on a free port with `flags`, its certificates in
// `directory` and its output in `log`; stopped with SIGTERM.
class DevService {
public:
    DevService(const std::string& directory, const std::string& log, const std::vector<std::string>& flags = {});
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;
    bool running() const { return !m_port.empty(); }
    std::string baseUrl() const { return "https://127.0.0.1:" + m_port; }
    // The request lines so far.
    std::string requests() const;

private:
    std::string m_log;
    int m_pid = 0;
    std::string m_port;
};

// A port on 127.0.0.1 whose connections the kernel completes (the listen backlog)
// and nobody ever answers; the test sees when one comes.
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return m_port; }
    // Whether a connection has come (kept open, never answered).
    bool connected();

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_taken;
};

}  // namespace kirvolt_test

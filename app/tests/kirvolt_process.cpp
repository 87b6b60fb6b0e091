/*
 * Runs kirvolt and the development service as child processes and turns what they leave behind
 * (output text, CSV rows, PNG pixels) into values a test can compare. A headless run is a shell
 * line handed to runCommand, which blocks until it ends; serviceButtonCentre scans the output of
 * such a run. DevService spawns its process directly and leaves it running, with its log file as
 * the source of both the port and the request lines. Directories, the service process and sockets
 * are released by destructors.
 */
#include "app/tests/kirvolt_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

extern char** environ;

namespace kirvolt_test {

ProcessRun runCommand(const std::string& command) {
    ProcessRun run;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) run.output.append(buffer, n);
    // Released first, so that the deleter does not close the stream a second time; the explicit
    // call is what yields the status.
    const int status = pclose(pipe.release());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ScratchDir::ScratchDir() {
    char pattern[] = "/tmp/kirvolt_test_XXXXXX";
    path = mkdtemp(pattern) ? pattern : "";
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ProcessRun runHeadless(const ScratchDir& dir, const std::string& flags) {
    // `flags` goes in unquoted, so the shell splits it into separate arguments; relative paths in
    // it resolve inside `dir`.
    return runCommand("cd '" + dir.path + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_EXE "' --home-dir=home " +
                      flags);
}

int gameFramesDrawn(const ScratchDir& dir) {
    std::ifstream rows(dir.path + "/home/Documents/stats_1.csv");
    if (!rows) return -1;
    int lines = 0;
    for (std::string line; std::getline(rows, line);) ++lines;
    return lines - 1;
}

bool readPng(const std::string& path, Picture& picture) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Set before the size is computed: PNG_IMAGE_SIZE depends on the format, and the read converts
    // to these four bytes a pixel, which Picture::at relies on.
    image.format = PNG_FORMAT_RGBA;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) != 0;
}

// Rounds to nearest for `c` in 0 to 1, without clamping: 0.5 gives 127.5 + 0.5 = 128.
uint8_t channel(float c) { return static_cast<uint8_t>(c * 255.0f + 0.5f); }

void expectColor(const Picture& p, int x, int y, const engine::Color<float>& c) {
    const uint8_t* px = p.at(x, y);
    EXPECT_NEAR(px[0], channel(c.r), 2) << "at " << x << "," << y;
    EXPECT_NEAR(px[1], channel(c.g), 2) << "at " << x << "," << y;
    EXPECT_NEAR(px[2], channel(c.b), 2) << "at " << x << "," << y;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

DevService::DevService(const std::string& directory, const std::string& log, const std::vector<std::string>& flags)
    : m_log(log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncation drops an earlier run's port line, which the wait below would otherwise take for
    // this one's.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {THORNVEX_DEV_SERVICE_EXE, "--port=0", "--dir=" + directory};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must not change until the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    // Its first line names the port; a bound on the wait, not a timing.
    const std::string mark = "listening on https://127.0.0.1:";
    // At most 3000 sleeps of 10 ms, about 30 seconds; skipped when the spawn failed, which leaves
    // running() false.
    for (int i = 0; i < 3000 && m_pid && m_port.empty(); ++i) {
        const std::string text = fileText(log);
        const size_t at = text.find(mark);
        if (at != std::string::npos && text.find(',', at) != std::string::npos)
            m_port = text.substr(at + mark.size(), text.find(',', at) - at - mark.size());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

DevService::~DevService() {
    // With pid 0, kill would signal the test's own process group.
    if (!m_pid) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

std::string DevService::requests() const {
    std::string lines;
    std::istringstream in(fileText(m_log));
    for (std::string line; std::getline(in, line);)
        if (line.find(" -> ") != std::string::npos) lines += line + "\n";
    return lines;
}

std::optional<Point> serviceButtonCentre(const std::string& label) {
    ScratchDir dir;
    const ProcessRun run = runHeadless(dir, "--headless --frames=1");
    if (run.status != 0) {
        ADD_FAILURE() << "kirvolt did not run: " << run.output;
        return std::nullopt;
    }
    const std::string mark = "engine.lua: service button '" + label + "' in slot ";
    const size_t at = run.output.find(mark);
    if (at == std::string::npos) return std::nullopt;
    int slot = 0, x = 0, y = 0, width = 0, height = 0;
    if (std::sscanf(run.output.c_str() + at + mark.size(), "%d at %d,%d %dx%d", &slot, &x, &y, &width, &height) != 5)
        return std::nullopt;
    // A button at 10,20 of 80x24 has its centre at 50,32.
    return Point{x + width / 2, y + height / 2};
}

SilentPort::SilentPort() {
    // Non-blocking, so that accept in connected() returns at once when nobody has come.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is left 0 for bind, so the kernel picks one and getsockname reads it back; on
    // failure port() stays 0.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 16) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    m_port = ntohs(address.sin_port);
}

SilentPort::~SilentPort() {
    for (int fd : m_taken) ::close(fd);
    if (m_fd >= 0) ::close(m_fd);
}

bool SilentPort::connected() {
    const int fd = ::accept(m_fd, nullptr, nullptr);
    // Held open until the destructor, so the peer sees no close and later calls still return true.
    if (fd >= 0) m_taken.push_back(fd);
    return !m_taken.empty();
}

}  // namespace kirvolt_test

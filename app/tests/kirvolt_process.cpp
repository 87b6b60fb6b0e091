#include "app/tests/kirvolt_process.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>

namespace kirvolt_test {

ProcessRun runCommand(const std::string& command) {
    ProcessRun run;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) run.output.append(buffer, n);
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
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ProcessRun runHeadless(const ScratchDir& dir, const std::string& flags) {
    return runCommand("cd '" + dir.path + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_EXE "' --home-dir=home " +
                      flags);
}

bool readPng(const std::string& path, Picture& picture) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) != 0;
}

uint8_t channel(float c) { return static_cast<uint8_t>(c * 255.0f + 0.5f); }

void expectColor(const Picture& p, int x, int y, const engine::Color<float>& c) {
    const uint8_t* px = p.at(x, y);
    EXPECT_NEAR(px[0], channel(c.r), 2) << "at " << x << "," << y;
    EXPECT_NEAR(px[1], channel(c.g), 2) << "at " << x << "," << y;
    EXPECT_NEAR(px[2], channel(c.b), 2) << "at " << x << "," << y;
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
    return Point{x + width / 2, y + height / 2};
}

}  // namespace kirvolt_test

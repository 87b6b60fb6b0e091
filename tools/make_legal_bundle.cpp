// Writes the legal bundle of the sample bundle:
//   make_legal_bundle OUT_DIR NOTICE.txt...
// OUT_DIR/legal.json maps each product name to {"title", "license", "home"}, read
// from the checked-in notice files (lines "name: ", "title: ", "home: ", then
// "---" and the licence text); OUT_DIR/img/ gets the page's logo, close button
// and background pattern, drawn here.

#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/screenshot.h"

namespace {

bool readNotice(const std::string& path, Json::Value& products) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "make_legal_bundle: %s cannot be read\n", path.c_str());
        return false;
    }
    std::string line, name, title, home;
    while (std::getline(in, line) && line != "---") {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
        if (key == "name") name = value;
        if (key == "title") title = value;
        if (key == "home") home = value;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (name.empty() || text.str().empty()) {
        std::fprintf(stderr, "make_legal_bundle: %s has no name or no licence text\n", path.c_str());
        return false;
    }
    Json::Value entry(Json::objectValue);
    entry["title"] = title.empty() ? name : title;
    entry["license"] = text.str();
    entry["home"] = home;
    products[name] = entry;
    return true;
}

bool writeImage(const std::filesystem::path& file, int width, int height, uint32_t (*colour)(int x, int y)) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = c >> 24, p[1] = c >> 16, p[2] = c >> 8, p[3] = c;
        }
    std::string error;
    if (!app::writePng(file.string(), width, height, rgba, error)) {
        std::fprintf(stderr, "make_legal_bundle: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The logo: an orange disc and a bar on a transparent ground.
uint32_t logo(int x, int y) {
    const double dx = x - 16, dy = y - 16;
    if (dx * dx + dy * dy <= 13 * 13) return 0xF08020FF;
    if (x >= 36 && x < 116 && y >= 10 && y < 22) return 0xF0F0F0FF;
    return 0;
}

// The close button: a white cross in a grey circle.
uint32_t closeButton(int x, int y) {
    const double dx = x - 15.5, dy = y - 15.5;
    if (dx * dx + dy * dy > 15 * 15) return 0;
    if (std::fabs(dx - dy) < 2.5 || std::fabs(dx + dy) < 2.5)
        return (dx * dx + dy * dy <= 9 * 9) ? 0xFFFFFFFF : 0x505050FF;
    return 0x505050FF;
}

// The background: a dark diagonal stripe pattern.
uint32_t background(int x, int y) { return ((x + y) / 4) % 2 ? 0x202428FF : 0x1A1D21FF; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_legal_bundle OUT_DIR NOTICE.txt...\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out / "img", ec);
    Json::Value products(Json::objectValue);
    for (int i = 2; i < argc; ++i)
        if (!readNotice(argv[i], products)) return 1;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    builder["emitUTF8"] = true;
    std::ofstream json(out / "legal.json", std::ios::binary);
    json << Json::writeString(builder, products) << "\n";
    if (!json) {
        std::fprintf(stderr, "make_legal_bundle: %s cannot be written\n", (out / "legal.json").string().c_str());
        return 1;
    }
    return writeImage(out / "img/qv_logo_top.png", 120, 32, logo) &&
                   writeImage(out / "img/close_button_fancy.png", 32, 32, closeButton) &&
                   writeImage(out / "img/bg.png", 16, 16, background)
               ? 0
               : 1;
}

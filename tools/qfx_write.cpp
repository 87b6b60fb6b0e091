// Writes a set of sample effect documents into a directory, through the generated
// message classes: the fuzz target's seeds. Usage: qfx_write <directory>
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/effects/effect_writer.h"

using namespace engine::effects;
using V3 = engine::Vector3<float>;

namespace {

// Truncates a file left by an earlier run, so a rerun replaces its contents. The stream does not
// create directories: if dir is absent the open fails, the insertion writes nothing and the result
// is false.
bool write(const std::string& dir, const char* name, const DocumentSpec& spec) {
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out << writeEffectDocument(spec);
    return static_cast<bool>(out);
}

// Gives one key, at frame 15, a location, rotation, scale and colour together, each with its own
// mode.
DocumentSpec everyTrack() {
    DocumentSpec spec;
    spec.frameCount = 30;
    spec.fps = 30;
    KeySpec all;
    all.frame = 15;
    all.location = V3{1, 2, 3};
    all.locationMode = 1;
    all.rotation = V3{0, 0, 180};
    all.rotationMode = 2;
    all.scale = V3{2, 2, 1};
    all.scaleMode = 3;
    all.color = engine::Color<float>{1, 0, 0, 0.5f};
    all.colorMode = 1;
    // The child's only key is on frame 30, equal to frameCount.
    ObjectSpec child{"child", 0, true, "", {locationKey(30, V3{5, 0, 0})}, {}};
    spec.objects.push_back({"sprite", 1, true, "spark.png", {locationKey(0, V3{}), all}, {child}});
    spec.objects.push_back({"hidden", 1, false, "", {}, {}});
    return spec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    DocumentSpec move;
    move.objects.push_back({"mover", 0, true, "", {locationKey(0, V3{}), locationKey(10, V3{10, 0, 0}, 1)}, {}});
    DocumentSpec noModel;
    noModel.hasModel = false;
    DocumentSpec disordered;
    // Frame 5 comes twice with different locations, then frame -2: duplicate, descending and
    // negative frames in one document.
    disordered.objects.push_back(
        {"o",
         0,
         true,
         "",
         {locationKey(5, V3{1, 0, 0}), locationKey(5, V3{2, 0, 0}), locationKey(-2, V3{3, 0, 0})},
         {}});
    DocumentSpec nested;
    ObjectSpec chain{"leaf", 0, true, "", {colorKey(4, {0, 1, 0, 1})}, {}};
    // Each pass wraps a copy of the chain so far in a new parent, so twelve passes put the leaf at
    // level 13. The second field alternates, ending at 1 on the outermost object.
    for (int i = 0; i < 12; ++i) chain = ObjectSpec{"n", i % 2, true, "x.png", {}, {chain}};
    nested.objects.push_back(chain);
    // The first failed write stops the rest, and files already written stay.
    const bool ok = write(dir, "move.qfx", move) && write(dir, "no_model.qfx", noModel) &&
                    write(dir, "every_track.qfx", everyTrack()) && write(dir, "disordered.qfx", disordered) &&
                    write(dir, "nested.qfx", nested);
    return ok ? 0 : 1;
}

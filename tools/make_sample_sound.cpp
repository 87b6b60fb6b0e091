// make_sample_sound: writes the sample bundle's start sound at build time (no
// binary files in the repository): a short mono sine as Ogg Vorbis.
//
//   make_sample_sound OUT_FILE

#include <cstdio>
#include <filesystem>

#include "engine/audio/testing/sound_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_sound OUT_FILE\n");
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    std::error_code ec;
    std::filesystem::create_directories(out.parent_path(), ec);
    using namespace engine::audio::testing;
    return writeSine(out.string(), SoundFormat::Ogg, Sine{660.0, 0.3, 44100, 1, 0.4f}) ? 0 : 1;
}

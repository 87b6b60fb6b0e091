// Writes the audio test fixtures into the directory given as argument: sines of
// known frequency and length in every format the kit reads, and damaged copies.
#include <cstdio>
#include <string>

#include "engine/audio/testing/sound_writer.h"

using namespace engine::audio::testing;

// Every writer's result is and-ed into one flag with &=, which does not short-circuit, so a failed
// file does not keep the others from being written. The damaged copies are made from the sine440
// files, so those must be written first. The exit code is 0 when everything was written, 1 when
// something failed and 2 for a wrong argument count.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_audio_fixtures <directory>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    bool ok = true;
    // The first three values are frequency, seconds and sample rate: 0.5 s at 44100 Hz gives 22050
    // frames.
    const Sine a440{440.0, 0.5, 44100, 1, 0.5f};
    const Sine second{440.0, 1.0, 44100, 1, 0.5f};
    ok &= writeSine(dir + "sine440.wav", SoundFormat::Wav, a440);
    ok &= writeSine(dir + "sine440.ogg", SoundFormat::Ogg, second);
    ok &= writeSine(dir + "sine440.mp3", SoundFormat::Mp3, second);
    ok &= writeAacSine(dir + "sine440.m4a", second, false);
    ok &= writeSine(dir + "six.wav", SoundFormat::Wav, Sine{330.0, 0.2, 44100, 6, 0.4f});
    ok &= writeSine(dir + "stream.ogg", SoundFormat::Ogg, Sine{440.0, 3.0, 44100, 2, 0.5f});
    // Tests add up the 0.1 s length of the three tracks, so changing it shifts their expected
    // timings.
    ok &= writeSine(dir + "track0.wav", SoundFormat::Wav, Sine{220.0, 0.1, 44100, 1, 0.5f});
    ok &= writeSine(dir + "track1.wav", SoundFormat::Wav, Sine{330.0, 0.1, 44100, 1, 0.5f});
    ok &= writeSine(dir + "track2.wav", SoundFormat::Wav, Sine{550.0, 0.1, 44100, 1, 0.5f});
    ok &= writeSine(dir + "long.ogg", SoundFormat::Ogg, Sine{262.0, 1.0, 44100, 1, 0.5f});
    ok &= writeSine(dir + "rate22050.wav", SoundFormat::Wav, Sine{440.0, 0.25, 22050, 1, 0.5f});

    // Bad input.
    ok &= truncateFile(dir + "sine440.ogg", dir + "empty.ogg", 0);
    ok &= writeRandomBytes(dir + "random.ogg", 7, 8192);
    ok &= truncateFile(dir + "sine440.ogg", dir + "truncated.ogg", 300);
    // Thirty bytes end inside the header, which takes 44 bytes in a canonical WAV file.
    ok &= truncateFile(dir + "sine440.wav", dir + "truncated.wav", 30);
    ok &= truncateFile(dir + "sine440.m4a", dir + "truncated.m4a", 400);
    ok &= patchBytes(dir + "sine440.wav", dir + "badmagic.wav", 0, "JUNK");
    // Four formats times four seeds give sixteen files, from flipped1.wav to flipped4.m4a.
    for (const char* ext : {"wav", "ogg", "mp3", "m4a"})
        for (uint32_t seed = 1; seed <= 4; ++seed)
            ok &= flipBytes(dir + "sine440." + ext, dir + "flipped" + std::to_string(seed) + "." + ext, seed, 24, 0);
    ok &= prependId3(dir + "sine440.mp3", dir + "id3.mp3", 300 * 1024);
    ok &= writeAacSine(dir + "video.m4a", second, true);
    return ok ? 0 : 1;
}

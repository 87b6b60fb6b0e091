// A movie file in memory: opens it through the custom I/O context and decodes its
// first frames, and checks what must hold whatever the input: a refusal names the
// movie, and every frame has the size asked for, its pixels all there, a finite time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/media/movie_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fw::media::MovieDecoder;
    std::string error;
    std::unique_ptr<MovieDecoder> decoder = MovieDecoder::openMemory(data, size, "fuzz.mkv", error);
    if (!decoder) {
        if (error.rfind("fuzz.mkv: ", 0) != 0) std::abort();
        return 0;
    }
    // A small picture whatever the movie says: the frames stay cheap.
    decoder->setOutputSize(32, 24);
    MovieDecoder::VideoFrame frame;
    MovieDecoder::AudioChunk audio;
    for (int step = 0; step < 16; ++step) {
        const MovieDecoder::Step result = decoder->next(frame, audio);
        if (result == MovieDecoder::Step::End) break;
        if (result == MovieDecoder::Step::Error) {
            if (decoder->error().rfind("fuzz.mkv: ", 0) != 0) std::abort();
            break;
        }
        if (result == MovieDecoder::Step::Video && (frame.width != 32 || frame.height != 24 ||
                                                    frame.rgba.size() != 32u * 24u * 4u || !std::isfinite(frame.time)))
            std::abort();
        if (result == MovieDecoder::Step::Audio &&
            (audio.channels < 1 || audio.channels > 2 || audio.samples.size() % audio.channels != 0))
            std::abort();
    }
    return 0;
}

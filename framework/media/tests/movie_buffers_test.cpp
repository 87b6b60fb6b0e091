// Picture buffers kept from one movie for the next: whatever played before,
// and however it ended, each playback shows its own pictures at its own size,
// byte for byte what a decoder of its own makes; a picture still shown is never
// written into; and what is kept stays of one size and bounded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/testing/audio_fixture.h"
#include "framework/media/ffmpeg_playback.h"
#include "framework/media/movie_decoder.h"
#include "framework/media/testing/movie_fixture.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"

namespace {

namespace fs = std::filesystem;
namespace kit = engine::kit;
using fw::MoviePlayback;
using fw::media::FfmpegPlayback;
using fw::media::MovieDecoder;
namespace fixture = fw::media::testing;
using engine::audio::testing::kBlock;

// 25 pictures in 1 s, with sound: at 64 x 48, and at 32 x 24.
struct Movies {
    Movies() {
        fs::create_directories(dir);
        std::string error;
        fixture::MovieSpec spec;
        EXPECT_TRUE(fixture::writeTestMovie(large, spec, error)) << error;
        spec.width = 32;
        spec.height = 24;
        EXPECT_TRUE(fixture::writeTestMovie(small, spec, error)) << error;
    }
    ~Movies() { fs::remove_all(dir); }
    static Movies& get() {
        static Movies movies;
        return movies;
    }
    fs::path dir = fs::temp_directory_path() / ("movie_buffers_" + std::to_string(::getpid()));
    std::string large = (dir / "large.mkv").string();
    std::string small = (dir / "small.mkv").string();
};

uint64_t checksum(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

int frameIndex(const MovieDecoder::VideoFrame& frame) { return static_cast<int>(std::lround(frame.time * 25)); }

// A movie at an output size (0 x 0: its own), and the size its pictures come out.
struct Shape {
    const char* name;
    bool small;
    int outputWidth, outputHeight;
    int width, height;
    const std::string& path() const { return small ? Movies::get().small : Movies::get().large; }
};

// What a decoder of its own makes of each picture, by index.
const std::map<int, uint64_t>& reference(const Shape& shape) {
    static std::map<std::string, std::map<int, uint64_t>> made;
    std::map<int, uint64_t>& sums = made[shape.name];
    if (!sums.empty()) return sums;
    std::string error;
    auto decoder = MovieDecoder::openFile(shape.path(), error);
    EXPECT_TRUE(decoder) << error;
    if (!decoder) return sums;
    decoder->setOutputSize(shape.outputWidth, shape.outputHeight);
    MovieDecoder::VideoFrame frame;
    MovieDecoder::AudioChunk audio;
    for (MovieDecoder::Step step; (step = decoder->next(frame, audio)) != MovieDecoder::Step::End;) {
        EXPECT_NE(step, MovieDecoder::Step::Error) << decoder->error();
        if (step == MovieDecoder::Step::Error) break;
        if (step == MovieDecoder::Step::Video) sums[frameIndex(frame)] = checksum(frame.rgba);
    }
    EXPECT_EQ(sums.size(), 25u) << shape.name;
    return sums;
}

// The failures of one picture: its size, its pixels against the fixture's colour
// for its index, and its bytes against the reference.
void expectPicture(const Shape& shape, const MovieDecoder::VideoFrame& frame) {
    const int index = frameIndex(frame);
    SCOPED_TRACE(std::string(shape.name) + " picture " + std::to_string(index));
    ASSERT_EQ(frame.width, shape.width);
    ASSERT_EQ(frame.height, shape.height);
    ASSERT_EQ(frame.rgba.size(), static_cast<size_t>(shape.width) * shape.height * 4);
    int wrong = 0;
    for (size_t i = 0; i < frame.rgba.size(); i += 4)
        if (fixture::frameOfColour(&frame.rgba[i]) != index || frame.rgba[i + 3] != 255) ++wrong;
    EXPECT_EQ(wrong, 0) << "pixels not of the picture's colour";
    const auto& sums = reference(shape);
    const auto expected = sums.find(index);
    ASSERT_NE(expected, sums.end());
    EXPECT_EQ(checksum(frame.rgba), expected->second);
}

// One playback on the loopback kit: its sound is its clock, rendered block by
// block once the kit holds each, with every picture shown checked as it comes.
struct Movie {
    Movie(kit::System* kitSystem, const Shape& movieShape) : system(kitSystem), shape(movieShape) {
        FfmpegPlayback::Options options;
        options.runLoop = &loop;
        options.clock = &clock;
        options.sound = system;
        options.outputWidth = shape.outputWidth;
        options.outputHeight = shape.outputHeight;
        playback = std::make_unique<FfmpegPlayback>(options);
    }

    void start() {
        shownBefore = checked = playback->framesShown();
        ASSERT_TRUE(playback->open(shape.path()));
        ASSERT_TRUE(playback->soundIsClock());
        playback->play();
    }

    // Renders until `seconds` of sound were played or the movie finished.
    void render(double seconds) {
        std::vector<float> block(kBlock * 2);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (double played = 0; played < seconds && !playback->hasFinished();) {
            playback->update();
            if (const MovieDecoder::VideoFrame* frame = playback->shownFrame();
                frame && playback->framesShown() != checked) {
                checked = playback->framesShown();
                seen.push_back(frameIndex(*frame));
                expectPicture(shape, *frame);
            }
            if (playback->soundIsClock() && !playback->soundExhausted() && playback->soundFramesQueued() < kBlock) {
                if (std::chrono::steady_clock::now() > giveUp) {
                    ADD_FAILURE() << "the sound never reached the kit";
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ASSERT_EQ(system->renderSamples(block.data(), kBlock), kit::kOk);
            played += kBlock / 44100.0;
            // Once the sound is over the steady clock finishes the last picture.
            if (!playback->soundIsClock()) clock.advance(kBlock / 44100.0);
        }
    }

    void playToTheEnd() {
        render(10);
        EXPECT_TRUE(playback->hasFinished()) << shape.name;
        EXPECT_EQ(playback->framesShown() - shownBefore, 25u) << shape.name;
    }

    kit::System* system;
    Shape shape;
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    std::unique_ptr<FfmpegPlayback> playback;
    uint64_t shownBefore = 0;
    uint64_t checked = 0;
    std::vector<int> seen;
};

std::vector<int> allPictures() {
    std::vector<int> indices;
    for (int i = 0; i < 25; ++i) indices.push_back(i);
    return indices;
}

const Shape kLarge{"64 x 48", false, 0, 0, 64, 48};
const Shape kSmall{"32 x 24", true, 0, 0, 32, 24};
const Shape kScaled{"64 x 48 shown at 80 x 60", false, 80, 60, 80, 60};
const Shape kNarrowed{"32 x 24 shown at 24 x 32", true, 24, 32, 24, 32};

using MovieSoundBuffers = engine::audio::testing::LoopbackKit;

TEST_F(MovieSoundBuffers, EachMovieShowsItsOwnPicturesWhicheverPlayedBefore) {
    // Each size after others, twice in a row, and back; 32 x 24 and 24 x 32 have
    // the same number of bytes, in other rows.
    const Shape order[] = {kLarge, kLarge, kSmall, kScaled, kLarge, kNarrowed, kSmall, kNarrowed, kScaled};
    for (const Shape& shape : order) {
        SCOPED_TRACE(shape.name);
        {
            Movie m(system, shape);
            m.start();
            m.playToTheEnd();
            // Every picture was shown for at least one update (a block is shorter than a picture).
            EXPECT_EQ(m.seen, allPictures());
        }
        // The playback's pictures were kept, and only of its size, within the bounds.
        const size_t bytes = static_cast<size_t>(shape.width) * shape.height * 4;
        const size_t kept = MovieDecoder::keptPictureBytes();
        EXPECT_GT(kept, 0u);
        EXPECT_EQ(kept % bytes, 0u);
        EXPECT_LE(kept / bytes, MovieDecoder::kKeptPictures);
        EXPECT_LE(kept, MovieDecoder::kKeptPictureBytes);
    }
}

// A playback ended early in each way it can be, then another movie at another size.
TEST_F(MovieSoundBuffers, APlaybackCutShortLeavesTheNextItsOwnPictures) {
    enum class Cut { Stop, PauseThenDestroy, Destroy, StopAndOpenAnother };
    // The next movie: the same size where the first still shows a picture, so
    // the kept pixels would fit it.
    const struct {
        const char* name;
        Cut cut;
        Shape next;
    } rows[] = {
        {"stopped", Cut::Stop, kLarge},
        {"stopped, another size next", Cut::Stop, kScaled},
        {"paused and destroyed", Cut::PauseThenDestroy, kLarge},
        {"destroyed while playing", Cut::Destroy, kScaled},
        {"stopped and given another movie", Cut::StopAndOpenAnother, kSmall},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto first = std::make_unique<Movie>(system, kLarge);
        first->start();
        // A quarter in: the worker has not reached the end.
        first->render(0.25);
        ASSERT_FALSE(first->playback->hasFinished());
        ASSERT_NE(first->playback->shownFrame(), nullptr);
        // The worker runs ahead: pictures of the first movie wait in its queue.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!first->playback->decoderWaiting() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(first->playback->framesQueued(), 0u);
        const MovieDecoder::VideoFrame stillShown = *first->playback->shownFrame();

        std::unique_ptr<Movie> next;
        switch (row.cut) {
            case Cut::Stop: first->playback->stop(); break;
            case Cut::PauseThenDestroy:
                first->playback->pause();
                first.reset();
                break;
            case Cut::Destroy: first.reset(); break;
            case Cut::StopAndOpenAnother:
                // The same playback, now with the small movie at its own size.
                first->playback->stop();
                first->shape = row.next;
                first->seen.clear();
                next = std::move(first);
                next->start();
                break;
        }
        if (!next) {
            next = std::make_unique<Movie>(system, row.next);
            next->start();
        }
        next->playToTheEnd();
        EXPECT_EQ(next->seen, allPictures());
        // A stopped playback still shows its last picture, untouched by the next movie.
        if (first) {
            const MovieDecoder::VideoFrame* shown = first->playback->shownFrame();
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->time, stillShown.time);
            EXPECT_EQ(shown->rgba.size(), stillShown.rgba.size());
            EXPECT_EQ(checksum(shown->rgba), checksum(stillShown.rgba));
        }
    }
}

// A frame passed back to a decoder of another size gets pixels of that size.
TEST_F(MovieSoundBuffers, ADecoderGivesAFrameOfAnotherSizePixelsOfItsOwn) {
    MovieDecoder::VideoFrame frame;
    MovieDecoder::AudioChunk audio;
    for (const Shape& shape : {kLarge, kSmall, kScaled, kNarrowed, kLarge}) {
        SCOPED_TRACE(shape.name);
        std::string error;
        auto decoder = MovieDecoder::openFile(shape.path(), error);
        ASSERT_TRUE(decoder) << error;
        decoder->setOutputSize(shape.outputWidth, shape.outputHeight);
        int pictures = 0;
        for (MovieDecoder::Step step; (step = decoder->next(frame, audio)) != MovieDecoder::Step::End;) {
            ASSERT_NE(step, MovieDecoder::Step::Error) << decoder->error();
            if (step != MovieDecoder::Step::Video) continue;
            expectPicture(shape, frame);
            // Half of each movie: the frame leaves with the pixels of one in the middle.
            if (++pictures == 12) break;
        }
        EXPECT_EQ(pictures, 12);
    }
}

}  // namespace

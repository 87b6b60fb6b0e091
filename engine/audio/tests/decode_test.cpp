// Decoding by content: every fixture format, mixed-down channels, and bad input
// that must give a code and a log line naming the file, never a crash.
#include <cstdlib>

#include "engine/audio/kit/decoder.h"
#include "engine/audio/testing/audio_fixture.h"

namespace engine::audio::testing {
namespace {

using AudioDecode = LoopbackKit;

TEST_F(AudioDecode, EachFormatDecodesToItsFrameCount) {
    struct Row {
        const char* file;
        uint32_t frames;
        // Zero for the Ogg rows although Vorbis is lossy: the stream stores its exact end
        // position, so padding in the last codec block can be trimmed off.
        uint32_t tolerance;
        // Channels after decoding, not in the file: six.wav is expected to come out as 2.
        int channels;
    };
    // One codec frame of slack for the lossy formats (1152 for mp3, 1024 for AAC).
    const Row rows[] = {{"sine440.wav", 22050, 0, 1},    {"sine440.ogg", 44100, 0, 1},  {"sine440.mp3", 44100, 1152, 1},
                        {"sine440.m4a", 44100, 1024, 1}, {"id3.mp3", 44100, 1152, 1},   {"video.m4a", 44100, 1024, 1},
                        {"six.wav", 8820, 0, 2},         {"rate22050.wav", 5513, 0, 1}, {"stream.ogg", 132300, 0, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        kit::Sound* made = sound(row.file);
        ASSERT_TRUE(made) << log.joined();
        // Both values start at zero, so a getter that writes nothing fails its row.
        uint32_t frames = 0;
        int channels = 0;
        made->getLength(&frames);
        made->getFormat(&channels, nullptr);
        EXPECT_NEAR(double(frames), double(row.frames), double(row.tolerance));
        EXPECT_EQ(channels, row.channels);
        // And it sounds: a sine at half amplitude has an RMS near 0.35.
        kit::Channel channel;
        ASSERT_EQ(system->playSound(-1, made, false, &channel), kit::kOk);
        // The first tenth of a second is rendered and dropped; the level is taken from the next
        // one. The limit of 0.1 lies well below 0.35 because it tests for sound, not for an exact
        // level.
        render(4410);
        EXPECT_GT(rms(render(4410)), 0.1);
        made->release();
    }
}

// Each output side must carry signal, so a mix that fills only the left one fails. The peak limit
// guards the other end: channels added up without scaling would raise it.
TEST_F(AudioDecode, SixChannelsAreMixedToStereoWithinRange) {
    kit::Sound* six = sound("six.wav");
    kit::Channel channel;
    ASSERT_EQ(system->playSound(-1, six, false, &channel), kit::kOk);
    const std::vector<float> out = render(4410);
    EXPECT_GT(rms(out, 0), 0.05);
    EXPECT_GT(rms(out, 1), 0.05);
    EXPECT_LE(peak(out), 0.41);
}

// Eight names, each opened as a sound and as a stream, and both ways must give the same code. A
// stream therefore has to detect bad content when it is created, not once it plays.
TEST_F(AudioDecode, BadInputGivesACodeAndALineNamingTheFile) {
    struct Row {
        const char* file;
        kit::Result result;
    };
    const Row rows[] = {{"missing.wav", kit::kErrFileNotFound}, {"", kit::kErrFileNotFound},
                        {"empty.ogg", kit::kErrFormat},         {"random.ogg", kit::kErrFormat},
                        {"truncated.ogg", kit::kErrFormat},     {"truncated.wav", kit::kErrFormat},
                        {"truncated.m4a", kit::kErrFormat},     {"badmagic.wav", kit::kErrFormat}};
    for (const Row& row : rows) {
        for (bool streamed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << row.file << (streamed ? " streamed" : ""));
            // Cleared for each run, so a line from the run before cannot satisfy the check below.
            log.clear();
            const std::string path = fixture(row.file);
            // A deliberately invalid pointer that is not null. It shows that a failing call writes
            // null to its output rather than leaving it alone; it is not dereferenced.
            kit::Sound* made = reinterpret_cast<kit::Sound*>(1);
            const kit::Result result = streamed
                                           ? system->createStream(path.c_str(), kit::kModeLoopNormal, nullptr, &made)
                                           : system->createSound(path.c_str(), kit::kModeLoopNormal, nullptr, &made);
            EXPECT_EQ(result, row.result);
            EXPECT_EQ(made, nullptr);
            EXPECT_TRUE(log.contains("sound kit: cannot open '" + path + "'")) << log.joined();
        }
    }
    // A null path is a caller's mistake and gets its own code, distinct from that of a file that
    // does not exist.
    kit::Sound* made = nullptr;
    EXPECT_EQ(system->createSound(nullptr, 0, nullptr, &made), kit::kErrInvalidParam);
}

// Four formats, four seeds and two ways of opening make 32 runs. A damaged file may still decode,
// so either outcome passes, but a failure must use one of two codes and name the file.
TEST_F(AudioDecode, DamagedFilesDecodeOrFailButNeverCrash) {
    int failed = 0;
    for (const char* ext : {"wav", "ogg", "mp3", "m4a"}) {
        for (int seed = 1; seed <= 4; ++seed) {
            const std::string name = "flipped" + std::to_string(seed) + "." + ext;
            SCOPED_TRACE(name);
            for (bool streamed : {false, true}) {
                kit::Sound* made = nullptr;
                const std::string path = fixture(name);
                const kit::Result result = streamed ? system->createStream(path.c_str(), 0, nullptr, &made)
                                                    : system->createSound(path.c_str(), 0, nullptr, &made);
                if (result != kit::kOk) {
                    ++failed;
                    // The memory code is allowed because damage in a header can claim a length
                    // above the sample limit.
                    EXPECT_TRUE(result == kit::kErrFormat || result == kit::kErrMemory) << result;
                    EXPECT_TRUE(log.contains(path)) << log.joined();
                    continue;
                }
                kit::Channel channel;
                ASSERT_EQ(system->playSound(-1, made, false, &channel), kit::kOk);
                // One second of output drives the decoder past the opening, which matters for
                // streams, as they decode while they play.
                render(44100);
                made->release();
            }
        }
    }
    // The number of failures goes into the test report without being checked.
    RecordProperty("failed", failed);
}

TEST_F(AudioDecode, ASoundAboveTheSampleLimitFailsWithMemory) {
    std::unique_ptr<kit::Decoder> decoder;
    std::string why;
    ASSERT_EQ(kit::openDecoder(fixture("sine440.ogg"), decoder, why), kit::kOk);
    // One object serves both attempts, which also shows that a refused decode leaves nothing
    // behind in it.
    kit::DecodedSamples samples;
    // 44100 mono frames: 176400 bytes. Refused from the header's count, and
    // while decoding when the count is not trusted.
    EXPECT_EQ(kit::decodeAll(*decoder, samples, 100000, why), kit::kErrMemory);
    // The message gives the limit in whole megabytes, so 100000 bytes reads as 0.
    EXPECT_EQ(why, "more than 0 MB of samples");
    EXPECT_FALSE(samples.samples);
    EXPECT_EQ(samples.frames, 0u);
    // The refused attempt may have moved the read position, so the decoder goes back to the start
    // before the second try. That one fits: 176400 is under 200000.
    ASSERT_TRUE(decoder->rewind());
    EXPECT_EQ(kit::decodeAll(*decoder, samples, 200000, why), kit::kOk);
    EXPECT_EQ(samples.frames, 44100u);
}

}  // namespace
}  // namespace engine::audio::testing

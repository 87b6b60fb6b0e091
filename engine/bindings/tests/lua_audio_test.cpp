// The audio script classes, one script per behaviour, with the binding layer's
// error texts as scripts see them.
#include <gmock/gmock.h>

#include "engine/audio/audio.h"
#include "engine/audio/sound_pool.h"
#include "engine/audio/testing/audio_fixture.h"
#include "engine/bindings/lua_bindings.h"
#include "engine/files/files.h"
#include "engine/lua/binding.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/resources/resource.h"

namespace engine::audio::testing {
namespace {

using ::testing::HasSubstr;

// Runs short Lua chunks against the bound audio classes and checks the outcome from both sides,
// with asserts inside the script and expectations on the native objects. SetUp declares the file
// schemes, starts the audio system on a loopback output and binds the class records, each base
// ahead of the classes that name it. Within a test the chunks share one Lua state, so a global
// such as pool set by one run() is still there for the next. A test moves time on with play(),
// which renders blocks of sound and steps the audio system after each.
class LuaAudio : public engine::lua::testing::LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        Files::Manifest manifest;
        manifest.addScheme({"lua", scripts.path(), "rw", false, {}});
        manifest.addScheme({"sound", std::string(ENGINE_AUDIO_FIXTURE_DIR), "rw", false, {}});
        Files::instance().applyManifest(manifest);
        // The output is chosen before startup(), and play() then pulls the samples into its own
        // buffer.
        Audio::setOutput(kit::Output::Loopback);
        Audio::get().startup();
        // The root registration's part, in its order: the reflected root, the
        // record type, the bare "Resource", "URI", then this area.
        casting::class_info_metadata::instance();
        // Each type takes two steps: typeMap() ties the C++ type to its class record, and
        // bindClass() puts that record into Lua under a script name.
        qvlb::typeMap()[&typeid(class_base)] = &qvlb::classRecord<class_base>;
        qvlb::bindClass(qvlb::globals(L), "class_base", &qvlb::classRecord<class_base>, nullptr);
        qvlb::typeMap()[&typeid(casting::class_info)] = &qvlb::classRecord<casting::class_info>;
        qvlb::bindClass(qvlb::globals(L), "__class_info", &qvlb::classRecord<casting::class_info>, nullptr);
        qvlb::typeMap()[&typeid(Resource)] = &qvlb::classRecord<Resource>;
        // The last argument is the base record, so class_base has to be bound by now; the audio
        // resource classes in turn name Resource as their base.
        qvlb::bindClass(qvlb::globals(L), "Resource", &qvlb::classRecord<Resource>, &qvlb::classRecord<class_base>);
        registerURILuaBindings(L);
        registerAudioLuaBindings(L);
    }
    void TearDown() override {
        // Script values may still hold pools: the audio system lets go of the kit first.
        Audio::shutdown();
        LuaStateTest::TearDown();
    }

    // Renders and runs the audio system's frame step.
    void play(double seconds) {
        // Two floats for each of the kBlock frames that renderSamples() writes.
        std::vector<float> out(2 * kBlock);
        // Time goes in whole blocks, so the span is rounded up: a request shorter than one block
        // still renders one.
        for (double t = 0; t < seconds; t += double(kBlock) / 44100.0) {
            Audio::get().getSystem()->renderSamples(out.data(), kBlock);
            // update() gets the same time span that was just rendered, which keeps the frame step
            // and the sound in pace.
            Audio::get().update(float(kBlock) / 44100.0f);
        }
    }
};

TEST_F(LuaAudio, AudioIsOneObjectThatMakesPoolsAndPlaylists) {
    // pool and list are globals on purpose: they must outlive the chunk for the count of two
    // resources below. The local audio handle is dropped and collected instead, to show that
    // collecting a handle leaves the audio system itself running.
    run(R"(
        local audio = Audio.get()
        assert(audio == Audio.get())
        assert(audio.paused == false)
        audio.paused = true
        assert(Audio.get().paused == true)
        audio.paused = false
        pool = audio:createSoundPool()
        list = audio:createPlaylist()
        assert(SoundPool.exact_cast(pool) == pool)
        assert(AudioResource.fast_cast(list) == list)
        assert(Playlist.fast_cast(pool) == nil)
        assert(SoundPool.class_info() ~= nil)
        assert(audio:getSoundPoolGroup() ~= nil and audio:getPlaylistGroup() ~= nil)
        assert(pool:getChannelGroup() ~= list:getChannelGroup())
        audio = nil
        collectgarbage()
        collectgarbage()
        assert(Audio.get():getSoundPoolGroup() ~= nil)
    )");
    EXPECT_FALSE(Audio::get().isPaused());
    EXPECT_EQ(Audio::get().getResourceCount(), 2u);
    // A bool property takes only a Lua boolean; 1 is refused, not read as true.
    EXPECT_THAT(errorOf("Audio.get().paused = 1"), HasSubstr("(bool expected, got number)"));
}

TEST_F(LuaAudio, ChannelGroupVolume) {
    run(R"(
        local group = Audio.get():getSoundPoolGroup()
        assert(group.volume == 1)
        group.volume = 0.25
        assert(group.volume == 0.25)
    )");
    // Reads the group natively, so a setter that only remembered the value on the script side
    // would fail here.
    float volume = 0.0f;
    Audio::get().getSoundPoolGroup()->getVolume(&volume);
    EXPECT_EQ(volume, 0.25f);
    EXPECT_THAT(errorOf("Audio.get():getSoundPoolGroup().volume = {}"), HasSubstr("(float expected, got table)"));
}

TEST_F(LuaAudio, ChannelProperties) {
    // The sound starts paused, so the properties are set before anything is heard. Priority drops
    // the fraction, 2.9 becoming 2. The first stop() returns 0; the second, on a channel already
    // stopped, returns 36 and raises no error.
    run(R"(
        pool = Audio.get():createSoundPool()
        local channel = pool:play("sound://sine440.wav", true)
        assert(channel.paused == true)
        channel.priority = 2.9
        assert(channel.priority == 2)
        channel.loop_count = 3
        assert(channel.loop_count == 3)
        channel.volume = 0.5
        assert(channel.volume == 0.5)
        channel.frequency = 22050
        assert(channel.frequency == 22050)
        channel.paused = false
        assert(channel.paused == false)
        assert(channel:stop() == 0)
        assert(channel:stop() == 36)
    )");
    // The pool global comes from the chunk above. A property setter counts the object as argument
    // 1 and the assigned value as argument 2, hence the 2 in the message.
    const std::string error = errorOf(R"(
        local channel = pool:play("sound://sine440.wav")
        channel.paused = 1
    )");
    EXPECT_THAT(error, HasSubstr("bad argument 2 to '<unnamed function>' (bool expected, got number)"));
}

TEST_F(LuaAudio, AChannelKeptAfterItsSoundEndedAnswersWithDefaults) {
    run(R"(
        pool = Audio.get():createSoundPool()
        kept = pool:play("sound://track0.wav")
        assert(kept.volume == 1)
    )");
    // Long enough for track0.wav to run out; the asserts that follow depend on it having ended.
    play(0.3);
    // On an ended channel the getters answer zero or false and the setters do nothing, without an
    // error either way. The handle must also outlive its pool: once the pool is collected, stop()
    // still answers 36.
    run(R"(
        assert(kept:stop() == 36)
        assert(kept.volume == 0 and kept.priority == 0 and kept.loop_count == 0)
        assert(kept.paused == false and kept.frequency == 0)
        kept.volume = 1
        kept.paused = true
        assert(kept.volume == 0)
        pool = nil
        collectgarbage()
        collectgarbage()
        assert(kept:stop() == 36)
        kept = nil
        collectgarbage()
    )");
}

TEST_F(LuaAudio, PoolOverloadsAreTriedInOrder) {
    run(R"(
        pool = Audio.get():createSoundPool()
        assert(pool:precache("sound://track0.wav") == "sound://track0.wav")
    )");
    // Fetches the native pool behind the script global. The pop leaves the stack as it was, and
    // the pointer stays good because the global still refers to the pool.
    auto pool = [&] {
        lua_getglobal(L, "pool");
        auto* object = static_cast<SoundPool*>(qvlb::toObject(L, -1));
        lua_pop(L, 1);
        return object;
    };
    EXPECT_EQ(pool()->getSoundCount(), 1u);
    // With two strings the call takes a scheme and a pattern. Lua turns the doubled backslash into
    // one, so the dot is matched literally. The count goes from one to three.
    run(R"(pool:precache("sound", "track[0-9]\\.wav"))");
    EXPECT_EQ(pool()->getSoundCount(), 3u);
    // One string names a single sound, so the count drops from three to two.
    run(R"(pool:unload("sound://track1.wav"))");
    EXPECT_EQ(pool()->getSoundCount(), 2u);
    // The scheme and pattern form drops the remaining two.
    run(R"(pool:unload("sound", "track.*"))");
    EXPECT_EQ(pool()->getSoundCount(), 0u);
    // A missing file or a malformed address gives nil, which a script can test for, and not a Lua
    // error.
    run(R"(
        assert(pool:play("sound://missing.wav") == nil)
        local paused = pool:play("sound://sine440.wav", true)
        assert(paused.paused == true)
        assert(pool:play("not a uri") == nil)
    )");

    struct Row {
        const char* script;
        const char* error;
    };
    // When no overload fits, the message lists the types of all arguments, self first. A wrong
    // self is not reported alike everywhere: precache(5, ...) counts as no match, while unload(5,
    // ...) names argument 1.
    const Row rows[] = {
        {"pool:precache(1)", "no matching overloaded function for 'precache(SoundPool, number)'"},
        {"pool:precache('a', 'b', 'c')",
         "no matching overloaded function for 'precache(SoundPool, string, string, string)'"},
        {"pool.precache(5, 'sound://x.wav')", "no matching overloaded function for 'precache(number, string)'"},
        {"pool:unload('sound', 2)", "no matching overloaded function for 'unload(SoundPool, string, number)'"},
        {"pool.unload(5, 'sound://x.wav')", "bad argument 1 to 'unload' (engine::SoundPool* expected, got number)"},
        {"pool:play('sound://sine440.wav', 1)",
         "no matching overloaded function for 'play(SoundPool, string, number)'"},
        {"pool:play('sound', 'x.wav')", "no matching overloaded function for 'play(SoundPool, string, string)'"},
        {"pool:play()", "no matching overloaded function for 'play(SoundPool)'"},
    };
    for (const Row& row : rows) EXPECT_THAT(errorOf(row.script), HasSubstr(row.error)) << row.script;
}

TEST_F(LuaAudio, PlaylistMembers) {
    // An empty playlist answers current() with an address whose parts are empty strings, never
    // nil. play() returns the list itself, so calls can be chained.
    run(R"(
        list = Audio.get():createPlaylist()
        local empty = list:current()
        assert(empty.scheme == "" and empty.path == "")
        assert(list.loops == true)
        list.loops = false
        assert(list.loops == false)
        assert(list:add("sound://track0.wav") == "sound://track0.wav")
        list:add("sound://track1.wav")
        assert(list:current():getURI() == "sound://track0.wav")
        assert(list:play() == list)
        list:pause()
        list:stop()
        list:play()
        assert(list:getChannelGroup() ~= nil)
    )");
    // Time enough for the first track to finish and the list to move on to track1.wav.
    play(0.15);
    run(R"(
        assert(list:current():getURI() == "sound://track1.wav")
        list:clear()
        assert(list:current().path == "")
    )");
    // Lua itself would turn a number into a string here; the binding does not.
    EXPECT_THAT(errorOf("list:add(5)"), HasSubstr("bad argument 2 to 'add' (char const* expected, got number)"));
    EXPECT_THAT(errorOf("list.loops = 1"),
                HasSubstr("bad argument 2 to '<unnamed function>' (bool expected, got number)"));
    // Called with a dot, so the Audio object lands in the place of self and is refused as argument
    // 1.
    EXPECT_THAT(errorOf("list.play(Audio.get())"),
                HasSubstr("bad argument 1 to 'play' (engine::Playlist* expected, got Audio)"));
    // Emptied first, so that the message found below can only come from the play() that follows.
    // Playing the cleared list logs it and raises nothing.
    log.clear();
    run("list:play()");
    EXPECT_TRUE(log.contains("audio: playlist is empty!"));
}

using LuaAudioConventions = LuaAudio;

// The audio classes convert their arguments as every binding does: an integer
// property refuses NaN and what no int holds with the argument error (no silent 0,
// no saturation), and leaves the channel as it was.
TEST_F(LuaAudioConventions, IntegerPropertiesRefuseNaNAndHugeValues) {
    // Both properties get values other than their defaults, so the last chunk can tell an
    // untouched channel from one that was reset.
    run(R"(
        pool = Audio.get():createSoundPool()
        channel = pool:play("sound://sine440.wav", true)
        channel.priority = 7
        channel.loop_count = 2
    )");
    // 0/0 is NaN, and 1e20 is far beyond what an int holds. In the last row the number stands
    // where a bool is due, so the overloads fail to match whatever its value.
    struct Row {
        const char* script;
        const char* error;
    } rows[] = {
        {"channel.priority = 0/0", "bad argument 2 to '<unnamed function>' (int expected, got number)"},
        {"channel.priority = 1e20", "bad argument 2 to '<unnamed function>' (int expected, got number)"},
        {"channel.loop_count = -1e20", "bad argument 2 to '<unnamed function>' (int expected, got number)"},
        {"channel.loop_count = 0/0", "bad argument 2 to '<unnamed function>' (int expected, got number)"},
        {"channel.priority = 'many'", "bad argument 2 to '<unnamed function>' (int expected, got string)"},
        {"channel.volume = nil", "bad argument 2 to '<unnamed function>' (float expected, got nil)"},
        {"pool:play('sound://sine440.wav', 0/0)",
         "no matching overloaded function for 'play(SoundPool, string, number)'"},
    };
    for (const Row& row : rows) EXPECT_THAT(errorOf(row.script), HasSubstr(row.error)) << row.script;
    // The refused writes left 7 and 2 in place. A numeric string is still accepted and truncated
    // as a number would be: "3.9" gives 3.
    run(R"(
        assert(channel.priority == 7, channel.priority)
        assert(channel.loop_count == 2, channel.loop_count)
        channel.priority = "3.9"
        assert(channel.priority == 3)
    )");
}

TEST_F(LuaAudio, EveryClassIsAGlobalWithItsBase) {
    // Each class must be a global table; the pop keeps the stack level through the loop.
    for (const char* name : {"ChannelGroup", "Channel", "AudioResource", "SoundPool", "Playlist", "Audio"}) {
        lua_getglobal(L, name);
        EXPECT_TRUE(lua_istable(L, -1)) << name;
        lua_pop(L, 1);
    }
    EXPECT_STREQ(qvlb::classRecord<SoundPool>.name, "SoundPool");
    // Bases are compared by the address of the record, as the class records are single objects per
    // type.
    EXPECT_EQ(qvlb::classRecord<SoundPool>.base, &qvlb::classRecord<AudioResource>);
    EXPECT_EQ(qvlb::classRecord<Playlist>.base, &qvlb::classRecord<AudioResource>);
    EXPECT_EQ(qvlb::classRecord<AudioResource>.base, &qvlb::classRecord<Resource>);
    EXPECT_EQ(qvlb::classRecord<kit::Channel>.base, nullptr);
    EXPECT_EQ(qvlb::classRecord<kit::ChannelGroup>.base, nullptr);
    EXPECT_EQ(qvlb::classRecord<Audio>.base, nullptr);
    // The cast family is on the resource classes only.
    run(R"(
        assert(SoundPool.exact_cast and Playlist.fast_cast and AudioResource.class_info)
        assert(Channel.exact_cast == nil and Audio.fast_cast == nil)
    )");
}

}  // namespace
}  // namespace engine::audio::testing

// The audio system, the result check, the class records of the audio resources
// and the registration of the audio-file loader.
#include "engine/audio/audio.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine/audio/playlist.h"
#include "engine/audio/sound_pool.h"
#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/events.h"
#include "engine/foundation/keep_in_order.h"
#include "engine/foundation/log.h"
#include "engine/foundation/test_hooks.h"
#include "engine/resources/resources.h"

// In one file so that they register in this order.
ENGINE_CLASS_IMPL(engine::AudioFileLoader, engine::ResourceLoader)
ENGINE_CLASS_IMPL(engine::AudioFileResource, engine::Resource)
ENGINE_CLASS_IMPL(engine::DefaultAudioResourceLoader, engine::ResourceLoader)
ENGINE_CLASS_IMPL(engine::AudioResource, engine::Resource)
ENGINE_CLASS_IMPL(engine::SoundPool, engine::AudioResource)
ENGINE_CLASS_IMPL(engine::Playlist, engine::AudioResource)

namespace engine {
namespace {

// Set by get() and put back to null by shutdown(); getIfAny() passes on whichever state it finds
// and never creates.
Audio* s_instance = nullptr;

// The environment is read once, at the first call of either setOutput() or getOutput().
// setOutput() then writes through the returned reference, so its value replaces the one from the
// environment.
kit::Output& outputSetting() {
    static kit::Output s_output = [] {
        const char* wanted = std::getenv("ENGINE_AUDIO_OUTPUT");
        return wanted && std::strcmp(wanted, "loopback") == 0 ? kit::Output::Loopback : kit::Output::Default;
    }();
    return s_output;
}

constexpr int32_t kLoaderPriority = 50;

void installLoaders(Resources* resources) {
    for (const char* extension : {"wav", "mp3", "m4a", "ogg"})
        resources->registerExtensionLoader(extension, &AudioFileLoader::instance(), kLoaderPriority);
}

// As a namespace-scope object this subscribes while the program's statics are built, so the
// listener is in place before the engine asks for its loaders.
evt::Connection s_installLoaders(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &installLoaders>);

#if ENGINE_TESTING
// The comma expression runs addResetHook() for its effect; the bool exists only to give that call
// a place in static initialisation.
const bool s_resetHook = (engine::testing::addResetHook("audio", &Audio::shutdown), true);
#endif

// A device-information number stored as an int or a float.
std::optional<float> deviceNumber(const char* key) {
    const DeviceInfo& info = DeviceInfo::instance();
    // The integer form is tried first, so a stored 3 becomes 3.0f. A key present in neither form
    // gives nullopt, and startup() then leaves out the step that depends on it.
    if (auto value = info.getInt(key)) return static_cast<float>(*value);
    if (auto value = info.getFloat(key)) return *value;
    return std::nullopt;
}

}  // namespace

bool checkAudioResult(int32_t result) {
    if (result == kit::kOk) return true;
    dbg::print("sound kit: %s", kit::resultText(result));
    return false;
}

// The parent is passed as a getter and read from the current instance only once a system is known
// to exist. Audio::get() may create the instance here but does not start it.
kit::System* AudioResource::createGroups(kit::ChannelGroup* (Audio::*parent)() const, kit::SoundGroup** soundGroup,
                                         kit::ChannelGroup** channelGroup) {
    Audio& audio = Audio::get();
    kit::System* system = audio.getSystem();
    // Neither output pointer is written on this path, so callers must have set both to null
    // beforehand.
    if (!system) return nullptr;
    checkAudioResult(system->createSoundGroup(nullptr, soundGroup));
    checkAudioResult(system->createChannelGroup(nullptr, channelGroup));
    // When the parent group could not be made at start-up, the new group is still handed back,
    // just not attached to the tree.
    if (*channelGroup && (audio.*parent)()) checkAudioResult((audio.*parent)()->addGroup(*channelGroup));
    return system;
}

// Loaders ---------------------------------------------------------------------

AudioFileLoader& AudioFileLoader::instance() {
    // Allocated once and never deleted: each resource is given this loader's pointer, which
    // therefore stays valid even while statics are being destroyed.
    static AudioFileLoader* s_loader = new AudioFileLoader;
    return *s_loader;
}

ResourceLoader::Result AudioFileLoader::load(Resources& /*resources*/, const Lookup& /*lookup*/, const URI& requested,
                                             const URI& file, const ResourceOptions& /*options*/) {
    std::shared_ptr<File> found = Files::instance().getFile(file, true);
    // Only a file with a real path will do, because the resource carries nothing but that path.
    // Other kinds of file give an empty result.
    auto* local = LocalFile::fastCast(found.get());
    if (!local) return {};
    std::string path = local->getPath();
    // A writeable scheme hands out files that do not exist yet.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        dbg::print("AudioFileLoader::load - no such file '%s' (%s)", file.toString().c_str(), path.c_str());
        return {};
    }
    // The resource is recorded under the requested URI, while the path comes from `file`; the two
    // can differ.
    auto resource = std::make_shared<AudioFileResource>(this, requested);
    resource->path = std::move(path);
    return {resource, true};
}

DefaultAudioResourceLoader& DefaultAudioResourceLoader::instance() {
    static DefaultAudioResourceLoader* s_loader = new DefaultAudioResourceLoader;
    return *s_loader;
}

ResourceLoader::Result DefaultAudioResourceLoader::load(Resources&, const Lookup&, const URI&, const URI&,
                                                        const ResourceOptions&) {
    return {};
}

// Audio -----------------------------------------------------------------------

Audio& Audio::get() {
    if (!s_instance) s_instance = new Audio;
    return *s_instance;
}

Audio* Audio::getIfAny() { return s_instance; }

// Takes effect at the next startup() that creates a system. With a system already running, a
// shutdown() and a new start are needed first.
void Audio::setOutput(kit::Output output) { outputSetting() = output; }
kit::Output Audio::getOutput() { return outputSetting(); }

// The pointer is cleared after the delete, not before: a resource that calls get() while releasing
// its kit objects must reach this instance and not create a second one.
void Audio::shutdown() {
    delete s_instance;
    s_instance = nullptr;
}

Audio::~Audio() {
    // Pools and playlists may outlive the system: they let go of their kit objects now.
    for (const std::weak_ptr<AudioResource>& entry : m_resources)
        if (std::shared_ptr<AudioResource> resource = entry.lock()) resource->releaseKitObjects();
    m_resources.clear();
    // Children go before parents, playlists before music and music before master. Pointers to the
    // members are walked so that each one is nulled as well.
    for (kit::ChannelGroup** group : {&m_soundPoolGroup, &m_playlistGroup, &m_musicGroup, &m_masterGroup}) {
        if (*group) checkAudioResult((*group)->release());
        *group = nullptr;
    }
    // Last, since the groups released above were created by this system.
    if (m_system) checkAudioResult(m_system->release());
    m_system = nullptr;
}

void Audio::startup() {
    if (m_system) return;
    checkAudioResult(kit::System::create(&m_system));
    checkAudioResult(m_system->setOutput(outputSetting()));
    // The comparison is strict: a value of 3 sets the buffer size, while 2 or a missing value
    // keeps the kit's own setting.
    if (auto performance = deviceNumber("hw.performance"); performance && *performance > 2)
        checkAudioResult(m_system->setDSPBufferSize(256, 2));
    uint32_t extraDriverData[2] = {1, 0};
    checkAudioResult(m_system->init(256, 0, extraDriverData));
    // attach() reads this flag straight after startup(), so it must be decided here. Version 3
    // sets it; 4 or an unknown version does not.
    if (auto major = deviceNumber("platform.version.major"); major && *major <= 3) m_restartOnResume = true;

    checkAudioResult(m_system->createChannelGroup(nullptr, &m_masterGroup));
    checkAudioResult(m_system->createChannelGroup(nullptr, &m_soundPoolGroup));
    checkAudioResult(m_system->createChannelGroup(nullptr, &m_musicGroup));
    checkAudioResult(m_system->createChannelGroup(nullptr, &m_playlistGroup));
    // Each link needs both ends, so one group that failed to be created costs only its own branch.
    if (m_masterGroup && m_soundPoolGroup) checkAudioResult(m_masterGroup->addGroup(m_soundPoolGroup));
    if (m_masterGroup && m_musicGroup) checkAudioResult(m_masterGroup->addGroup(m_musicGroup));
    if (m_musicGroup && m_playlistGroup) checkAudioResult(m_musicGroup->addGroup(m_playlistGroup));
}

void Audio::update(float dt) {
    if (!m_system) return;
    checkAudioResult(m_system->update());
    // Newest first, by index: a resource made during an update joins past the walk.
    // Those gone leave after it, in one pass.
    bool gone = false;
    // The test comes before the decrement: three entries are visited as 2, 1, 0, and an empty list
    // is skipped. An index survives the reallocation that an append may cause, and the locked
    // pointer keeps the resource alive through its own update.
    for (size_t i = m_resources.size(); i-- > 0;) {
        if (std::shared_ptr<AudioResource> resource = m_resources[i].lock())
            resource->update(dt);
        else
            gone = true;
    }
    if (gone) keepInOrder(m_resources, [](const std::weak_ptr<AudioResource>& entry) { return !entry.expired(); });
    // Starts as false, so music plays on if the query writes nothing. The music group's pause is
    // rewritten every frame, which means a pause set directly on that group lasts only until the
    // next update.
    bool otherAudio = false;
    checkAudioResult(kit::isOtherAudioPlaying(&otherAudio));
    if (m_musicGroup) checkAudioResult(m_musicGroup->setPaused(otherAudio));
}

void Audio::onResume() {
    // Counts attempts: it goes up even when the restart below fails.
    ++m_outputRestarts;
    checkAudioResult(kit::restartOutput(1));
}

// Nothing is remembered without a master group: a pause requested before startup() is lost, and
// isPaused() answers false.
void Audio::setPaused(bool paused) {
    if (m_masterGroup) checkAudioResult(m_masterGroup->setPaused(paused));
}

bool Audio::isPaused() const {
    bool paused = false;
    if (m_masterGroup) checkAudioResult(m_masterGroup->getPaused(&paused));
    return paused;
}

// The list holds weak references, so the caller's pointer has to keep the resource alive. There is
// no check for duplicates: a resource adopted twice would be updated twice per frame.
void Audio::adopt(const std::shared_ptr<AudioResource>& resource, const char* kind) {
    resource->onCreated(kind);
    Resources::get().track(resource);
    m_resources.push_back(resource);
}

std::shared_ptr<SoundPool> Audio::createSoundPool() {
    auto pool = std::make_shared<SoundPool>();
    adopt(pool, "soundpool");
    return pool;
}

std::shared_ptr<Playlist> Audio::createPlaylist() {
    auto playlist = std::make_shared<Playlist>();
    adopt(playlist, "playlist");
    return playlist;
}

}  // namespace engine

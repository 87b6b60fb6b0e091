#pragma once
// Keyframed sprite effects. A "qfx" document is compiled once into shared data: a
// tree of objects, each with four tracks (location, rotation, scale, colour) of
// time segments. Every load of a document gives a new playing instance over that
// shared data; an instance spawns the effect once into the actor tree, under a
// root actor whose tick advances the instance's clock and writes the sampled
// values into the spawned actors.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/effects/callback_signal.h"
#include "engine/foundation/math.h"
#include "engine/resources/option_value.h"
#include "engine/resources/resource.h"
#include "engine/scene/actor.h"

namespace engine::serialization::protobuf::qfx {
class EffectDocument;
class EffectObject;
}  // namespace engine::serialization::protobuf::qfx

namespace engine {

class TextureResource;
class qFXEffectSharedData;
class qFXEffectResource;

// One stretch of a track. Values are three floats (location, rotation in degrees,
// scale) or a colour.
struct qFXKeySegment {
    float startTime = -1.0f;
    OptionValue startValue;
    float endTime = -1.0f;
    OptionValue endValue;
    int32_t interp = 0;
    // The two values as plain floats (x, y, z or r, g, b, a), filled when the
    // segment is compiled: sampling reads these.
    float from[4] = {};
    float to[4] = {};
};
using qFXTrack = std::vector<qFXKeySegment>;

// The eased fraction of interpolation `mode` at u in [0, 1].
float qFXEase(int32_t mode, float u);

class qFXEffectSDObject {
public:
    enum Property { Location = 1, Rotation = 2, Scale = 3, Colour = 4 };

    qFXEffectSDObject() = default;
    virtual ~qFXEffectSDObject() = default;
    qFXEffectSDObject(const qFXEffectSDObject&) = delete;
    qFXEffectSDObject& operator=(const qFXEffectSDObject&) = delete;

    // Compiles the object's keys into tracks, then its children.
    virtual void build(const serialization::protobuf::qfx::EffectObject& message);

    // The value of `property`'s track at `time`.
    static OptionValue sample(const qFXEffectSDObject& object, float time, int property);
    // The same without the tagged value: what evaluation uses.
    Vector3<float> sampleVector(int property, float time) const;
    Color<float> sampleColor(float time) const;

    const qFXTrack& track(int property) const;

    int32_t type = 0;
    bool spriteEnabled = false;
    qFXTrack locationTrack;
    qFXTrack rotationTrack;
    qFXTrack scaleTrack;
    qFXTrack colorTrack;
    qFXEffectSharedData* sharedData = nullptr;
    std::vector<std::unique_ptr<qFXEffectSDObject>> children;

protected:
    // Bit p - 1 set when track p's end times never decrease, so the segment of a
    // time can be found by bisection; keys out of order are scanned.
    uint32_t orderedTracks = 0;

    // Builds every child of `message` into `children`.
    void buildChildren(const serialization::protobuf::qfx::EffectObject& message);
};

class qFXEffectSDSpriteObject : public qFXEffectSDObject {
public:
    // The object, then its image "texture://effect/img/<name>".
    void build(const serialization::protobuf::qfx::EffectObject& message) override;

    // Empty when the image did not load as a texture.
    std::shared_ptr<TextureResource> texture;
};

// A sprite object for type 1, a plain one otherwise.
std::unique_ptr<qFXEffectSDObject> makeEffectObject(int32_t type);

class qFXEffectSharedData : public Resource {
    ENGINE_CLASS(qFXEffectSharedData)
public:
    using Resource::Resource;

    // Fills the data from a parsed document; without a model nothing is filled.
    static void build(qFXEffectSharedData& data, const serialization::protobuf::qfx::EffectDocument& document);

    int32_t frameCount = 0;
    int32_t fps = 0;
    std::vector<std::unique_ptr<qFXEffectSDObject>> objects;
    URI documentURI;
};

class qFXEffectResourceLoader : public ResourceLoader {
    ENGINE_CLASS(qFXEffectResourceLoader)
public:
    static qFXEffectResourceLoader& instance();

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
    // A new playing instance over the shared document `existing`.
    std::shared_ptr<Resource> getExisting(Resources& resources, const Lookup& lookup,
                                          const std::shared_ptr<Resource>& existing) override;

    // Parses and compiles `bytes`, read from `file`, into the shared data named
    // `requested`; null, with the loader's log line naming `file`, when they are not
    // a valid document. The loader's own path, open to tests and the fuzz target.
    std::shared_ptr<qFXEffectSharedData> parse(const URI& requested, const URI& file, const void* bytes, size_t length);
};

class qFXEffectResource : public Resource {
    ENGINE_CLASS(qFXEffectResource)
public:
    // Instances are made by the loader, over shared data it keeps alive.
    qFXEffectResource(ResourceLoader* loader, const std::shared_ptr<qFXEffectSharedData>& data);
    ~qFXEffectResource() override;

    // The root actor under `parent`, or null for a second spawn.
    ActorBase* spawn(ActorBase* parent);
    ActorBase* spawnChild(ActorBase* parent, const qFXEffectSDObject* object);
    void advance(float dt);
    void evaluate();
    void play() { playing = true; }
    void pause() { playing = false; }
    void stop();
    // NaN counts as 0; otherwise neither clamped nor wrapped.
    void seek(float seconds);
    void setLoops(bool on) { loops = on; }
    bool getLoops() const { return loops; }

    bool isPlaying() const { return playing; }
    bool isSpawned() const { return spawned; }
    float getTime() const { return static_cast<float>(time); }
    float getDuration() const { return duration; }
    float getFrameTime() const { return frameTime; }
    qFXEffectSharedData* getSharedData() const { return sharedData; }
    // The actor that drives `object`, or null when it is gone or was never spawned.
    ActorBase* getActor(const qFXEffectSDObject* object) const;

    TypedCallbackSignal<void(qFXEffectResource*)> onEnded;

private:
    qFXEffectSharedData* sharedData;
    bool spawned = false;
    // Liveness references: an actor destroyed on its own is skipped.
    std::map<const qFXEffectSDObject*, ActorRef> actors;
    float frameTime = 0;
    float duration = 0;
    // In double precision: an effect of n frames played at its own rate ends on the
    // n-th step (countdown.h).
    double time = 0;
    bool playing = false;
    bool loops = false;
};

// The top of a spawned effect: keeps its instance alive and advances it.
class qFXRootActor : public ActorBase {
    ENGINE_CLASS(qFXRootActor)
public:
    ~qFXRootActor() override;
    void tick(float dt) override;

    std::shared_ptr<qFXEffectResource> effect;
};

// An actor that loads an effect by URI, spawns it below itself and reports its end.
class EffectActor : public ActorBase {
    ENGINE_CLASS(EffectActor)
public:
    using EndCallback = std::function<void(EffectActor*)>;

    EffectActor() = default;
    // Unhooks its effect's end signal when it still points here.
    ~EffectActor() override;

    // Nothing changes when the URI does not load as an effect.
    void setEffectByURI(const URI& uri);
    void setEffect(const std::shared_ptr<qFXEffectResource>& newEffect);
    const std::shared_ptr<qFXEffectResource>& getEffect() const { return effect; }
    void setLooping(bool on);
    bool isLooping() const;
    void play();
    void pause();
    void stop();
    void seek(float seconds);
    void setOnEffectEnd(EndCallback callback) { onEffectEnd = std::move(callback); }
    const EndCallback& getOnEffectEnd() const { return onEffectEnd; }
    void onEffectEnded(qFXEffectResource* resource);

private:
    // What this actor connected to an effect's end signal: recognised by its type
    // and owner, so the destructor unhooks only its own connection.
    struct EndHook {
        EffectActor* owner;
        void operator()(qFXEffectResource* resource) const { owner->onEffectEnded(resource); }
    };
    void unhook(qFXEffectResource* resource);

    EndCallback onEffectEnd;
    std::shared_ptr<qFXEffectResource> effect;
    // Every effect whose end signal this actor hooked; a second setEffect keeps the
    // first hook, as the first effect's actors stay below this one.
    std::vector<std::weak_ptr<qFXEffectResource>> hooked;
};

}  // namespace engine

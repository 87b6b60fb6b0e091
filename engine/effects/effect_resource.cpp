/*
 * Compiles qfx documents into keyframe tracks and plays them on spawned actors. The loader parses
 * a file once into shared data, a tree of objects holding time segments per property, and wraps it
 * in a new playable instance for each request. Spawning an instance builds an actor tree under a
 * root actor, whose tick advances the instance's clock; the instance then samples the tracks and
 * writes the results to its actors. Instances and objects point into the shared data without
 * owning it, so that data must outlive them. An effect actor drives one instance at a time and
 * listens for its end.
 */
#include "engine/effects/effect_resource.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/files/messages.h"
#include "engine/foundation/countdown.h"
#include "engine/foundation/events.h"
#include "engine/foundation/log.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/resources.h"
#include "proto/qfx.pb.h"

ENGINE_CLASS_IMPL(engine::qFXEffectSharedData, engine::Resource)
ENGINE_CLASS_IMPL(engine::qFXEffectResourceLoader, engine::ResourceLoader)
ENGINE_CLASS_IMPL(engine::qFXEffectResource, engine::Resource)
ENGINE_CLASS_IMPL(engine::qFXRootActor, engine::ActorBase)
ENGINE_CLASS_IMPL(engine::EffectActor, engine::ActorBase)

namespace engine {

namespace qfx = serialization::protobuf::qfx;

namespace {

constexpr int32_t kLoaderPriority = 50;

void installLoaders(Resources* resources) {
    resources->registerExtensionLoader("qfx", &qFXEffectResourceLoader::instance(), kLoaderPriority);
}

// Constructing this object at static initialization hooks `installLoaders` to the event, so no
// other code has to call it.
evt::Connection s_installLoaders(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &installLoaders>);

// The open segment of one property while its keys are compiled.
struct OpenSegment {
    // A `startTime` of -1 means no key has been seen yet; an `endTime` of -1 means the segment
    // still waits for the key that closes it.
    qFXKeySegment segment;
    qFXTrack* track;
};

OptionValue valueOf(const serialization::protobuf::v3f& v) { return Vector3<float>{v.x(), v.y(), v.z()}; }
OptionValue valueOf(const serialization::protobuf::colorf& c) { return Color<float>{c.r(), c.g(), c.b(), c.a()}; }

// Vectors and colours share one four-float layout, so all tracks can be sampled alike; a vector's
// fourth float is 0 and is not read when sampling.
void toFloats(const OptionValue& value, float out[4]) {
    if (value.getIf<Color<float>>()) {
        const Color<float> c = value.asVector4();
        out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
    } else {
        const Vector3<float> v = value.asVector3();
        out[0] = v.x, out[1] = v.y, out[2] = v.z, out[3] = 0;
    }
}

qFXKeySegment withFloats(qFXKeySegment s) {
    toFloats(s.startValue, s.from);
    toFloats(s.endValue, s.to);
    return s;
}

// Closes the open segment at this key, stores a copy, and opens the next one from the same point.
// With 4 frames per second and 8 frames, `k` is 0.25 and `duration` 2: keys at frames 0 and 4
// store a segment from 0 to 1 s and leave one open at 1 s, which `build` closes at 2 s.
void addKey(OpenSegment& open, int32_t frame, float k, float duration, const OptionValue& value, int32_t mode) {
    qFXKeySegment& s = open.segment;
    // A key on frame 0 only sets the starting value. Its mode is ignored, because a mode shapes
    // the segment that ends on its key.
    if (frame == 0) {
        s.startTime = 0;
        s.startValue = value;
        return;
    }
    // The first key lies after frame 0: its value is held from time 0 up to it, since start and
    // end values are then equal.
    if (s.startTime == -1.0f) {
        s.startTime = 0;
        s.startValue = value;
    }
    s.endTime = static_cast<float>(frame) * k;
    s.endValue = value;
    s.interp = mode;
    open.track->push_back(withFloats(s));
    // Exact comparison works here: a key on the last frame multiplies the same number by the same
    // `k` as `duration` did. The closed segment is then left as it is, which tells `build` that
    // nothing remains to be added.
    if (s.endTime != duration) {
        s.startTime = static_cast<float>(frame) * k;
        s.startValue = value;
        s.endTime = -1.0f;
        s.endValue = OptionValue();
        s.interp = 0;
    }
}

// The segment that covers `t`: the first ending at or after it, else the last.
// Bisection finds the same one when the end times are ordered.
const qFXKeySegment& segmentAt(const qFXTrack& track, float t, bool ordered) {
    // NaN goes to the scan below: every comparison with it is false, so bisection would answer the
    // first segment where the scan answers the last.
    if (ordered && !std::isnan(t)) {
        auto it = std::lower_bound(track.begin(), track.end(), t,
                                   [](const qFXKeySegment& s, float time) { return s.endTime < time; });
        return it == track.end() ? track.back() : *it;
    }
    for (const qFXKeySegment& s : track)
        if (s.endTime >= t) return s;
    return track.back();
}

// The eased blend factor of `s` at `t`. A segment whose end is not after its start
// (keys out of order or repeated) has reached its end: no division by zero.
float factorAt(const qFXKeySegment& s, float t) {
    const float span = s.endTime - s.startTime;
    // The clamps below hold the first value before a segment's start and the last value after its
    // end, so times outside the track need no special case.
    float u = span > 0 ? (t - s.startTime) / span : 1.0f;
    u = std::min(u, 1.0f);
    u = std::max(u, 0.0f);
    return qFXEase(s.interp, u);
}

// The argument order matters: a NaN passes through `std::min` as its first argument, then loses to
// the 0 in `std::max`, so the result is 0.
float clamp01(float v) { return std::max(0.0f, std::min(v, 1.0f)); }

}  // namespace

// Every mode maps 0 to 0 and 1 to 1; they differ in between. For `u` = 0.25, mode 1 gives 0.15625,
// mode 2 gives 0.0625, mode 3 gives 0.4375, and any other mode stays linear at 0.25.
float qFXEase(int32_t mode, float u) {
    switch (mode) {
        case 1: return u * u * (3.0f - 2.0f * u);
        case 2: return u * u;
        case 3: return 1.0f - (1.0f - u) * (1.0f - u);
        default: return u;
    }
}

// `spawnChild` casts an object to the sprite class on the strength of its type being 1, so the two
// tests must stay in step.
std::unique_ptr<qFXEffectSDObject> makeEffectObject(int32_t type) {
    if (type == 1) return std::make_unique<qFXEffectSDSpriteObject>();
    return std::make_unique<qFXEffectSDObject>();
}

// ---- Compiling

void qFXEffectSDObject::build(const qfx::EffectObject& message) {
    type = message.type();
    spriteEnabled = message.visible();
    // `sharedData` must be set and its rate above 0 before this runs; `parse` rejects documents
    // with any other rate.
    const float k = 1.0f / static_cast<float>(sharedData->fps);
    const float duration = static_cast<float>(sharedData->frameCount) * k;

    // The values a property has when no key sets it: no offset, no rotation, unit scale and opaque
    // white.
    OpenSegment open[4] = {
        {{-1.0f, Vector3<float>{0, 0, 0}, -1.0f, {}, 0}, &locationTrack},
        {{-1.0f, Vector3<float>{0, 0, 0}, -1.0f, {}, 0}, &rotationTrack},
        {{-1.0f, Vector3<float>{1, 1, 1}, -1.0f, {}, 0}, &scaleTrack},
        {{-1.0f, Color<float>{1, 1, 1, 1}, -1.0f, {}, 0}, &colorTrack},
    };
    for (const qfx::Keyframe& key : message.keyframes()) {
        const int32_t frame = key.frame();
        if (key.has_location()) addKey(open[0], frame, k, duration, valueOf(key.location()), key.location_mode());
        if (key.has_rotation()) addKey(open[1], frame, k, duration, valueOf(key.rotation()), key.rotation_mode());
        if (key.has_scale()) addKey(open[2], frame, k, duration, valueOf(key.scale()), key.scale_mode());
        if (key.has_color()) addKey(open[3], frame, k, duration, valueOf(key.color()), key.color_mode());
    }
    for (OpenSegment& o : open) {
        // Holds the last value to the end of the effect, or the default value when the property
        // had no key. Each track therefore has at least one segment after a build.
        if (o.segment.endTime != duration) {
            o.segment.endTime = duration;
            o.segment.endValue = o.segment.startValue;
            o.segment.interp = 0;
            o.track->push_back(withFloats(o.segment));
        }
    }
    // Bit `p` stands for the property numbered `p + 1`, as the sampling methods test it, so the
    // order of `open` must follow the property numbers. A track can be out of order even with
    // sorted keys: with 8 frames at 4 per second, a key on frame 12 ends a segment at 3 s, and the
    // closing one ends at 2 s.
    orderedTracks = 0;
    for (int p = 0; p < 4; ++p) {
        const qFXTrack& t = *open[p].track;
        if (std::is_sorted(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.endTime < b.endTime; }))
            orderedTracks |= 1u << p;
    }
    buildChildren(message);
}

void qFXEffectSDObject::buildChildren(const qfx::EffectObject& message) {
    children.clear();
    children.reserve(static_cast<size_t>(message.children_size()));
    for (const qfx::EffectObject& child : message.children()) {
        std::unique_ptr<qFXEffectSDObject> object = makeEffectObject(child.type());
        // Must come before `build`, which reads the frame rate and length through it and passes it
        // on to the next level.
        object->sharedData = sharedData;
        object->build(child);
        children.push_back(std::move(object));
    }
}

// The texture is requested even for a sprite that is not visible; whether it arrived is checked
// only when the actor is spawned.
void qFXEffectSDSpriteObject::build(const qfx::EffectObject& message) {
    qFXEffectSDObject::build(message);
    const URI uri("texture", "effect/img/" + message.sprite().image());
    texture = TextureResource::fastCastShared(Resources::get().load(uri));
}

void qFXEffectSharedData::build(qFXEffectSharedData& data, const qfx::EffectDocument& document) {
    if (!document.has_model()) return;
    const qfx::EffectModel& model = document.model();
    // Length and rate go in before any object is built, because every key time is computed from
    // them.
    data.frameCount = model.frame_count();
    data.fps = model.frames_per_second();
    data.objects.clear();
    data.objects.reserve(static_cast<size_t>(model.objects_size()));
    for (const qfx::EffectObject& message : model.objects()) {
        std::unique_ptr<qFXEffectSDObject> object = makeEffectObject(message.type());
        // A plain pointer back to `data`, which therefore must not be moved or copied elsewhere
        // once built.
        object->sharedData = &data;
        object->build(message);
        data.objects.push_back(std::move(object));
    }
}

// ---- Sampling

const qFXTrack& qFXEffectSDObject::track(int property) const {
    switch (property) {
        case Rotation: return rotationTrack;
        case Scale: return scaleTrack;
        case Colour: return colorTrack;
        default: return locationTrack;
    }
}

Vector3<float> qFXEffectSDObject::sampleVector(int property, float t) const {
    // Colour is not a vector, so it falls back to the location like any unknown number.
    if (property < Location || property > Scale) property = Location;
    const qFXTrack& segments = track(property);
    if (segments.empty()) return property == Scale ? Vector3<float>{1, 1, 1} : Vector3<float>{};
    const qFXKeySegment& s = segmentAt(segments, t, orderedTracks & (1u << (property - 1)));
    const float f = factorAt(s, t);
    const float* a = s.from;
    const float* b = s.to;
    return {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f};
}

Color<float> qFXEffectSDObject::sampleColor(float t) const {
    if (colorTrack.empty()) return {1, 1, 1, 1};
    const qFXKeySegment& s = segmentAt(colorTrack, t, orderedTracks & (1u << (Colour - 1)));
    const float f = factorAt(s, t);
    const float* a = s.from;
    const float* b = s.to;
    return {clamp01(a[0] + (b[0] - a[0]) * f), clamp01(a[1] + (b[1] - a[1]) * f), clamp01(a[2] + (b[2] - a[2]) * f),
            clamp01(a[3] + (b[3] - a[3]) * f)};
}

OptionValue qFXEffectSDObject::sample(const qFXEffectSDObject& object, float time, int property) {
    if (property == Colour) return object.sampleColor(time);
    return object.sampleVector(property, time);
}

// ---- Loading

qFXEffectResourceLoader& qFXEffectResourceLoader::instance() {
    static qFXEffectResourceLoader loader;
    return loader;
}

std::shared_ptr<qFXEffectSharedData> qFXEffectResourceLoader::parse(const URI& requested, const URI& file,
                                                                    const void* bytes, size_t length) {
    qfx::EffectDocument document;
    // The parser takes its length as an int, so larger sizes are refused before the cast could
    // change them.
    const bool parsed = length <= static_cast<size_t>(std::numeric_limits<int>::max()) &&
                        parseMessage(document, bytes, static_cast<int>(length));
    // Emptiness is tested first because zero bytes are a valid protobuf message with no fields
    // set, and would parse.
    const char* why = nullptr;
    if (length == 0)
        why = "the file is empty";
    else if (!parsed)
        why = "it does not parse";
    // A frame rate of 0 or less would make every key time infinite or NaN.
    else if (document.has_model() && document.model().frames_per_second() <= 0)
        why = "its frames per second are not above 0";
    // A negative length would play for ever (or not at all) depending on the type it lands in.
    else if (document.has_model() && document.model().frame_count() < 0)
        why = "its frame count is negative";
    if (why) {
        dbg::print("qFXEffectResourceLoader::load - File '%s' is not a valid qFX document: %s", file.toString().c_str(),
                   why);
        return nullptr;
    }
    auto data = std::make_shared<qFXEffectSharedData>(this, requested);
    data->documentURI = file;
    qFXEffectSharedData::build(*data, document);
    return data;
}

// The first request ends in `getExisting` like later ones, so callers receive a playable instance
// and not the shared data.
ResourceLoader::Result qFXEffectResourceLoader::load(Resources& resources, const Lookup& lookup, const URI& requested,
                                                     const URI& file, const ResourceOptions& options) {
    std::shared_ptr<File> source = Files::instance().getFile(file, false);
    if (!source) {
        dbg::print("qFXEffectResourceLoader::load - File '%s' does not exist", file.toString().c_str());
        return {};
    }
    std::string bytes;
    source->getData(bytes);
    std::shared_ptr<qFXEffectSharedData> data = parse(requested, file, bytes.data(), bytes.size());
    if (!data) return {};
    resources.insertAlive(data);
    dbg::print("qFXEffectResourceLoader::load - Loaded qFX document '%s'", file.toString().c_str());
    return {getExisting(resources, lookup, data), true};
}

// Each call makes a separate instance with its own clock, looping flag and actors, over the same
// compiled tracks. A resource that is not effect data is returned unchanged.
std::shared_ptr<Resource> qFXEffectResourceLoader::getExisting(Resources& resources, const Lookup& lookup,
                                                               const std::shared_ptr<Resource>& existing) {
    std::shared_ptr<qFXEffectSharedData> data = qFXEffectSharedData::fastCastShared(existing);
    if (!data) return existing;
    auto instance = std::make_shared<qFXEffectResource>(this, data);
    instance->onCreated("qfx");
    resources.track(instance);
    return instance;
}

// ---- Playing

qFXEffectResource::qFXEffectResource(ResourceLoader* loader, const std::shared_ptr<qFXEffectSharedData>& data)
    : Resource(loader), sharedData(data.get()) {
    // `sharedData` and the keys of `actors` are plain pointers into `data`, so it is registered as
    // a dependency of this instance.
    addDependency(data);
    if (data->fps > 0) {
        frameTime = 1.0f / static_cast<float>(data->fps);
        // For example, 30 frames at 60 per second last 0.5 s.
        duration = frameTime * static_cast<float>(data->frameCount);
    } else {
        // A document without a model never ends.
        duration = std::numeric_limits<float>::infinity();
    }
}

qFXEffectResource::~qFXEffectResource() = default;

// Works once per instance. If the root cannot be spawned, `spawned` stays false and a later call
// may try again.
ActorBase* qFXEffectResource::spawn(ActorBase* parent) {
    if (spawned) {
        dbg::print("qFXEffectResource::spawn - This resource cannot spawn more than one effect.");
        return nullptr;
    }
    std::shared_ptr<qFXEffectResource> self = qFXEffectResource::fastCastShared(weak_from_this().lock());
    if (!self) {
        dbg::print("qFXEffectResource::spawn - ERROR - an effect not held by a shared pointer cannot spawn");
        return nullptr;
    }
    auto* root = ActorBase::spawnOrDelete(parent, new qFXRootActor());
    if (!root) return nullptr;
    // The root shares ownership of the instance, so the effect keeps playing after its requester
    // lets go of it.
    root->effect = std::move(self);
    for (const auto& object : sharedData->objects) spawnChild(root, object.get());
    spawned = true;
    // Puts the actors in their pose for the current time, so they don't wait for the first tick in
    // their default one.
    evaluate();
    return root;
}

// Hidden sprites and other types get a plain actor, so that their children still have a parent to
// follow.
ActorBase* qFXEffectResource::spawnChild(ActorBase* parent, const qFXEffectSDObject* object) {
    ActorBase* actor = nullptr;
    if (object->type == 1 && object->spriteEnabled) {
        if (auto* sprite = ActorBase::spawnOrDelete(parent, new SpriteActor())) {
            actor = sprite;
            const auto* spriteObject = static_cast<const qFXEffectSDSpriteObject*>(object);
            if (spriteObject->texture) {
                sprite->setTexture(0, spriteObject->texture);
                const Vector2<int> size = spriteObject->texture->getSize();
                sprite->setSize({static_cast<float>(size.x), static_cast<float>(size.y)});
            } else {
                dbg::print("qFXEffectResource::spawnChild - Child texture was not loaded!");
            }
        }
    }
    if (!actor) {
        actor = ActorBase::spawnOrDelete(parent, new ActorBase());
        if (!actor) return nullptr;
    }
    // The object is the key by which `evaluate` finds which tracks drive which actor.
    actors[object] = ActorRef(actor);
    for (const auto& child : object->children) spawnChild(actor, child.get());
    return actor;
}

void qFXEffectResource::advance(float dt) {
    if (!playing) return;
    // The end callback may drop the last other reference to this instance.
    std::shared_ptr<Resource> keepAlive = weak_from_this().lock();
    time += dt;
    // The slack lets a sum of frame steps that lands a rounding error short of the duration count
    // as the end.
    if (time >= duration - countdownSlack(duration)) {
        if (loops) {
            // Keeps the overshoot so loops don't drift: 0.52 s into a 0.5 s effect becomes 0.02 s.
            // The lower bound covers an end reached within the slack, where the difference is
            // negative.
            time = std::max(time - duration, 0.0);
        } else {
            // Time and state are settled before the callback fires, so a `stop`, `seek` or `play`
            // made inside it is not overwritten, and `evaluate` below shows its result.
            time = duration;
            playing = false;
            onEnded.fire(this);
        }
    }
    evaluate();
}

// Overwrites location, rotation, scale and colour on each call, so changes made to them elsewhere
// last only until the next one. Actors that have gone are skipped.
void qFXEffectResource::evaluate() {
    const auto at = static_cast<float>(time);
    for (const auto& [object, ref] : actors) {
        ActorBase* actor = ref.get();
        if (!actor) continue;
        actor->setLocation(object->sampleVector(qFXEffectSDObject::Location, at));
        actor->setRotation(object->sampleVector(qFXEffectSDObject::Rotation, at));
        actor->setScale(object->sampleVector(qFXEffectSDObject::Scale, at));
        actor->setColor(object->sampleColor(at));
    }
}

// Rewinds to the first pose at once, and does not fire `onEnded`.
void qFXEffectResource::stop() {
    playing = false;
    time = 0;
    evaluate();
}

void qFXEffectResource::seek(float seconds) {
    // A NaN would stay in `time` through every later step and never reach the end. Other values
    // are not limited: sampling holds the first or last pose outside the track.
    time = std::isnan(seconds) ? 0.0f : seconds;
    evaluate();
}

// Null both for an object that was never spawned and for one whose actor has gone.
ActorBase* qFXEffectResource::getActor(const qFXEffectSDObject* object) const {
    auto it = actors.find(object);
    return it == actors.end() ? nullptr : it->second.get();
}

// Members are destroyed before the base class's destructor runs, so children left to that
// destructor would outlive the reference held in `effect`.
qFXRootActor::~qFXRootActor() {
    // The spawned actors go first, while the instance that points at them lives.
    deleteChildren();
    effect.reset();
}

void qFXRootActor::tick(float dt) {
    ActorBase::tick(dt);
    if (effect) effect->advance(dt);
}

// ---- The effect actor

EffectActor::~EffectActor() {
    // Covers replaced effects as well as the current one: their root actors may keep them alive,
    // and their hooks hold a plain pointer to this actor.
    for (const auto& weak : hooked)
        if (std::shared_ptr<qFXEffectResource> hookedEffect = weak.lock()) unhook(hookedEffect.get());
}

// A signal has one slot, so another owner may have taken it since; only a hook that names this
// actor is cleared.
void EffectActor::unhook(qFXEffectResource* resource) {
    const EndHook* hook = resource->onEnded.target<EndHook>();
    if (hook && hook->owner == this) resource->onEnded.clear();
}

void EffectActor::setEffectByURI(const URI& uri) {
    std::shared_ptr<qFXEffectResource> loaded = qFXEffectResource::fastCastShared(Resources::get().load(uri));
    // A failed load leaves the current effect in place.
    if (loaded) setEffect(loaded);
}

// Null just drops the current effect. An instance that was already spawned elsewhere stays where
// it is, but its end is now reported to this actor.
void EffectActor::setEffect(const std::shared_ptr<qFXEffectResource>& newEffect) {
    effect = newEffect;
    if (!effect) return;
    effect->spawn(this);
    effect->onEnded.connect(EndHook{this});
    // Drops entries for effects that have died, so the list does not grow with every replacement.
    hooked.erase(std::remove_if(hooked.begin(), hooked.end(), [](const auto& w) { return w.expired(); }), hooked.end());
    hooked.push_back(effect);
}

// The flag is kept in the effect instance: without one the call does nothing, and a new effect
// does not inherit it.
void EffectActor::setLooping(bool on) {
    if (effect) effect->setLoops(on);
}

bool EffectActor::isLooping() const { return effect && effect->getLoops(); }

void EffectActor::play() {
    dbg::print("EffectActor::play - clicked");
    if (effect) effect->play();
}

void EffectActor::pause() {
    dbg::print("EffectActor::pause - clicked");
    if (effect) effect->pause();
}

void EffectActor::stop() {
    dbg::print("EffectActor::stop - clicked");
    if (effect) effect->stop();
}

void EffectActor::seek(float seconds) {
    dbg::print("EffectActor::seek - clicked");
    if (effect) effect->seek(seconds);
}

// The callback receives this actor, not the instance that ended.
void EffectActor::onEffectEnded(qFXEffectResource*) {
    if (!onEffectEnd) return;
    // A copy: the callback may replace itself.
    const EndCallback callback = onEffectEnd;
    callback(this);
}

}  // namespace engine

#include "engine/images/texture_animation.h"

#include <json/json.h>

#include <cfloat>
#include <cmath>
#include <exception>
#include <limits>
#include <set>

#include "engine/foundation/countdown.h"
#include "engine/foundation/log.h"
#include "engine/images/texture_data_private.h"

namespace engine {

namespace {

const Json::Value* member(const Json::Value& object, const char* key) {
    if (!object.isObject()) return nullptr;
    return object.find(key, key + std::char_traits<char>::length(key));
}

float toFloat(double d) {
    // Out-of-range conversions to float are undefined; JSON can spell 1e300.
    if (d > double(FLT_MAX)) return std::numeric_limits<float>::infinity();
    if (d < -double(FLT_MAX)) return -std::numeric_limits<float>::infinity();
    return float(d);
}

// Integers, reals and booleans; anything else reads as 0.
float numberOf(const Json::Value* v) {
    if (!v) return 0;
    switch (v->type()) {
        case Json::intValue: return float(v->asLargestInt());
        case Json::uintValue: return float(v->asLargestUInt());
        case Json::realValue: return toFloat(v->asDouble());
        case Json::booleanValue: return v->asBool() ? 1.0f : 0.0f;
        default: return 0;
    }
}

std::string stringOf(const Json::Value* v) { return v && v->isString() ? v->asString() : std::string(); }

Vector2<float> vectorOf(const Json::Value* v) {
    if (!v || !v->isObject()) return {0, 0};
    return {numberOf(member(*v, "x")), numberOf(member(*v, "y"))};
}

// Calls `read` with each object element of an array member; a null element reads as
// an object with nothing in it, other elements are skipped.
template <class Read>
void forEachObject(const Json::Value& parent, const char* key, Read read) {
    static const Json::Value s_empty(Json::objectValue);
    const Json::Value* array = member(parent, key);
    if (!array || !array->isArray()) return;
    for (const Json::Value& element : *array) {
        if (element.isObject()) {
            read(element);
        } else if (element.isNull()) {
            read(s_empty);
        }
    }
}

Matrix4 frameMatrix(const Vector2<float>& offset, const Vector2<float>& size) {
    Matrix4 place = Matrix4::identity();
    place.m[3] = offset.x;
    place.m[7] = offset.y;
    place.m[11] = 1.0f;
    Matrix4 scale = Matrix4::identity();
    scale.m[0] = size.x;
    scale.m[5] = size.y;
    Matrix4 result;
    Matrix4::multiply(result, place, scale);
    return result;
}

bool fail(const char* format, const std::string& name = std::string()) {
    dbg::print(format, name.c_str());
    return false;
}

// How long a key frame shows: durations that are not positive (or not a number)
// show for no time, so they can never give time back to a step.
float shownFor(const AnimatedTextureData::KeyFrame& keyFrame) {
    return keyFrame.duration > 0 ? keyFrame.duration : 0.0f;
}

}  // namespace

// ---- Reading animation files ----

namespace detail {

bool parseAnimation(const std::string& text, const URI& uri, std::vector<AnimatedTextureData::Frame>& frames,
                    std::vector<AnimatedTextureData::Animation>& animations) {
    const std::string where = uri.toString();
    auto refuse = [&where](const std::string& why) {
        dbg::print("AnimatedTextureDataLoader::load - '%s': %s", where.c_str(), why.c_str());
        return false;
    };
    Json::Value root;
    if (!parseJson(text, root) || !root.isObject()) {
        return fail("animated texture json error: parsing failed!");
    }
    std::vector<AnimatedTextureData::Frame> readFrames;
    std::vector<AnimatedTextureData::Animation> readAnimations;
    try {
        forEachObject(root, "frames", [&](const Json::Value& f) {
            AnimatedTextureData::Frame frame;
            frame.name = stringOf(member(f, "name"));
            frame.offset = vectorOf(member(f, "offset"));
            frame.size = vectorOf(member(f, "size"));
            frame.matrix = frameMatrix(frame.offset, frame.size);
            readFrames.push_back(std::move(frame));
        });
        forEachObject(root, "animations", [&](const Json::Value& a) {
            AnimatedTextureData::Animation& animation = readAnimations.emplace_back();
            animation.name = stringOf(member(a, "name"));
            if (const Json::Value* loops = member(a, "loops"); loops && loops->isBool())
                animation.loops = loops->asBool();
            forEachObject(a, "key_frames", [&](const Json::Value& k) {
                AnimatedTextureData::KeyFrame& keyFrame = animation.keyFrames.emplace_back();
                keyFrame.frameName = stringOf(member(k, "frame"));
                keyFrame.duration = numberOf(member(k, "duration"));
            });
        });
    } catch (const std::exception&) {
        // Only type-checked accessors are used above; this is the last line of defence.
        return fail("animated texture json error: parsing failed!");
    }

    if (readFrames.empty()) return fail("animated texture json error: at least one frame must exist!");
    std::map<std::string, uint32_t> framePositions;
    for (size_t i = 0; i < readFrames.size(); ++i) {
        const std::string& name = readFrames[i].name;
        if (name.empty()) return fail("animated texture json error: frame name cannot be an empty string!");
        if (!framePositions.emplace(name, uint32_t(i)).second) {
            return fail("animated texture json error: duplicate frame '%s' found!", name);
        }
        // Numbers beyond the float range read as infinite, and would reach the
        // texture matrix and the play head's timer.
        const AnimatedTextureData::Frame& frame = readFrames[i];
        if (!std::isfinite(frame.offset.x) || !std::isfinite(frame.offset.y) || !std::isfinite(frame.size.x) ||
            !std::isfinite(frame.size.y)) {
            return refuse("frame '" + name + "' has an \"offset\" or \"size\" that is not a finite number");
        }
        if (frame.size.x < 0 || frame.size.y < 0) return refuse("frame '" + name + "' has a negative \"size\"");
    }

    if (readAnimations.empty()) return fail("animated texture json error: at least one animation must exist!");
    std::set<std::string> animationNames;
    for (AnimatedTextureData::Animation& animation : readAnimations) {
        if (animation.name.empty()) {
            return fail("animated texture json error: animation name cannot be an empty string!");
        }
        if (!animationNames.insert(animation.name).second) {
            return fail("animated texture json error: duplicate animation '%s' found!", animation.name);
        }
        if (animation.keyFrames.empty()) {
            return fail("animated texture json error: animation '%s' must have at least one keyframe!", animation.name);
        }
        for (AnimatedTextureData::KeyFrame& keyFrame : animation.keyFrames) {
            if (keyFrame.frameName.empty()) {
                return fail("animated texture json error: keyframe frame cannot be an empty string!");
            }
            auto found = framePositions.find(keyFrame.frameName);
            if (found == framePositions.end()) {
                return fail("animated texture json error: keyframe frame '%s' does not exist in frame list!",
                            keyFrame.frameName);
            }
            keyFrame.frame = found->second;
            if (!std::isfinite(keyFrame.duration)) {
                return refuse("animation '" + animation.name + "' has a key frame of '" + keyFrame.frameName +
                              "' whose \"duration\" is not a finite number");
            }
        }
    }
    frames = std::move(readFrames);
    animations = std::move(readAnimations);
    return true;
}

}  // namespace detail

// ---- AnimatedTextureData ----

AnimatedTextureData::AnimatedTextureData(ResourceLoader* loader, const URI& uri) : Resource(loader, uri) {}

// ---- TextureAnimation ----

TextureAnimation::TextureAnimation(const std::shared_ptr<AnimatedTextureData>& data, ResourceLoader* loader)
    : Resource(loader), m_data(data.get()) {
    addDependency(data);
    reset(State());
}

const AnimatedTextureData::Animation* TextureAnimation::current() const {
    if (!m_data || m_animation >= m_data->animations.size()) return nullptr;
    const AnimatedTextureData::Animation& animation = m_data->animations[m_animation];
    return animation.keyFrames.empty() ? nullptr : &animation;
}

void TextureAnimation::reset(const State& state) {
    m_animation = 0;
    m_keyFrame = 0;
    m_frame = 0;
    m_timer = 0;
    m_paused = false;
    if (!m_data) return;
    const auto& animations = m_data->animations;
    size_t found = 0;
    while (found < animations.size() && animations[found].name != state.animation) ++found;
    if (found < animations.size()) {
        m_animation = uint32_t(found);
        const auto& keyFrames = animations[found].keyFrames;
        if (!keyFrames.empty()) {
            m_keyFrame = std::min<uint32_t>(state.key_frame, uint32_t(keyFrames.size() - 1));
            const float duration = shownFor(keyFrames[m_keyFrame]);
            // Upper limit first, then lower; a timer that is not a number takes the upper.
            float timer = state.timer;
            if (!(timer <= duration)) timer = duration;
            if (!(timer >= 0)) timer = 0;
            m_timer = timer;
        }
        m_paused = state.paused;
    } else if (const AnimatedTextureData::Animation* first = current()) {
        m_timer = shownFor(first->keyFrames[0]);
    }
    update(0);
}

TextureAnimation::State TextureAnimation::getState() const {
    State state;
    if (m_data && m_animation < m_data->animations.size()) state.animation = m_data->animations[m_animation].name;
    state.key_frame = m_keyFrame;
    state.timer = static_cast<float>(m_timer);
    state.paused = m_paused;
    return state;
}

void TextureAnimation::update(float seconds) {
    if (m_paused) return;
    const AnimatedTextureData::Animation* animation = current();
    if (!animation) return;
    if (seconds > 0) advance(seconds);
    m_frame = animation->keyFrames[m_keyFrame].frame;
}

void TextureAnimation::advance(float step) {
    const AnimatedTextureData::Animation& animation = *current();
    const auto& keyFrames = animation.keyFrames;
    const size_t count = keyFrames.size();
    // An infinite step is as good as the largest finite one: both are whole cycles
    // of anything but an infinite key frame.
    double dt = step > FLT_MAX ? FLT_MAX : step;
    dt -= m_timer;
    size_t moves = 0;
    bool reduced = false;
    // The key frame is over once the step has passed its end by more than the
    // rounding of its duration and the steps: one of a whole number of steps shows
    // for all of them, and the next takes over at the step after.
    while (dt > countdownSlack(shownFor(keyFrames[m_keyFrame]))) {
        if (moves == count) {
            // A whole pass did not use the step up: what is left is cut to its remainder
            // modulo the cycle (the last key frame's duration when not looping, where
            // the head stays). Done once; a second pass can only be rounding.
            if (reduced) {
                dt = 0;
                break;
            }
            reduced = true;
            moves = 0;
            double cycle = 0;
            if (animation.loops) {
                for (const auto& keyFrame : keyFrames) cycle += shownFor(keyFrame);
            } else {
                cycle = shownFor(keyFrames[m_keyFrame]);
            }
            dt = cycle > 0 ? std::fmod(dt, cycle) : 0.0;
            if (!(dt > 0)) break;
        }
        if (m_keyFrame + 1 < count) {
            ++m_keyFrame;
        } else if (animation.loops) {
            m_keyFrame = 0;
        }
        m_timer = shownFor(keyFrames[m_keyFrame]);
        dt -= m_timer;
        ++moves;
    }
    m_timer = dt < 0 ? -dt : 0.0;
}

}  // namespace engine

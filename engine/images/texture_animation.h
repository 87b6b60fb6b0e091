#pragma once
// Texture animations: flip books over the frames of one texture. An ".animation"
// JSON file lists the frames (rectangles in texture coordinates) and named
// animations (key frames with durations, looping or not). The data is shared by
// everyone who loads the same URI; each load hands out its own play head.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/resources/resource.h"

namespace engine {

class AnimatedTextureData : public Resource {
    ENGINE_CLASS(AnimatedTextureData)
public:
    struct Frame {
        std::string name;
        Vector2<float> offset;
        Vector2<float> size;
        // Maps the frame's own (u, v) to (offset + size · (u, v)) in the texture.
        Matrix4 matrix;
    };
    struct KeyFrame {
        // Position in `frames`, resolved at load so playback never compares names.
        uint32_t frame = 0;
        std::string frameName;
        // Seconds.
        float duration = 0;
    };
    struct Animation {
        std::string name;
        bool loops = true;
        std::vector<KeyFrame> keyFrames;
    };

    AnimatedTextureData(ResourceLoader* loader, const URI& uri);

    std::vector<Frame> frames;
    std::vector<Animation> animations;
};

// A play head on shared animation data: its own animation, key frame, timer and
// pause state. The matrix to show is getData()->frames[getFrame()].matrix.
class TextureAnimation : public Resource {
    ENGINE_CLASS(TextureAnimation)
public:
    struct State {
        std::string animation;
        uint32_t key_frame = 0;
        float timer = 0;
        bool paused = false;
    };

    // Holds the data as a dependency; starts on the first animation's first key frame.
    TextureAnimation(const std::shared_ptr<AnimatedTextureData>& data, ResourceLoader* loader);

    // Selects the named animation (the first when no animation has the name), with
    // the key frame and timer limited to what it has.
    void reset(const State& state);
    State getState() const;
    // Advances by `seconds`. Steps of any size, and key frames of no duration, cost at
    // most a few passes over the key frames.
    void update(float seconds);
    void pause() { m_paused = true; }
    void resume() { m_paused = false; }

    const AnimatedTextureData* getData() const { return m_data; }
    uint32_t getFrame() const { return m_frame; }

private:
    const AnimatedTextureData::Animation* current() const;
    void advance(float step);

    const AnimatedTextureData* m_data;
    uint32_t m_animation = 0;
    uint32_t m_keyFrame = 0;
    uint32_t m_frame = 0;
    // What is left of the current key frame, in double precision: a key frame that
    // lasts a whole number of steps shows for all of them (countdown.h).
    double m_timer = 0;
    bool m_paused = false;
};

// Reads ".animation" files into AnimatedTextureData and hands out play heads.
class AnimatedTextureDataLoader : public ResourceLoader {
    ENGINE_CLASS(AnimatedTextureDataLoader)
public:
    static AnimatedTextureDataLoader& instance();

    // A file that is missing, unreadable or invalid leaves a NullResource under the
    // URI, so it is not read again until unloaded.
    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
    // A new play head on existing data; empty for anything else.
    std::shared_ptr<Resource> getExisting(Resources& resources, const Lookup& lookup,
                                          const std::shared_ptr<Resource>& existing) override;
};

}  // namespace engine

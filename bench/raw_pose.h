#pragma once
// The skeleton benchmarks' raw peers. The sampler: an animation's transform tracks matched to
// a skeleton's bones by name once, then sampled as a plain loop would: the key by
// binary search, a straight blend of positions and scales, rotations by the
// textbook slerp (acos and sin, a straight blend when the two are nearly one),
// no controls, weights or hints. Linear and step curves; a cubic one goes through
// the kit's own curve evaluation.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/world/animation_kit/animation_kit.h"

namespace bench {

class RawSampler {
public:
    using KitCurve = engine::anim::kit::KitCurve;
    using KitTransform = engine::anim::kit::KitTransform;

    RawSampler(const engine::anim::kit::KitSkeleton& skeleton, const engine::anim::kit::KitAnimation& animation)
        : m_duration(animation.duration) {
        for (const auto& bone : skeleton.bones) {
            m_rest.push_back(bone.localTransform);
            const engine::anim::kit::KitTransformTrack* found = nullptr;
            for (const auto& group : animation.trackGroups)
                for (const auto& track : group.transformTracks)
                    if (!found && track.name == bone.name) found = &track;
            m_tracks.push_back(found);
        }
    }

    // Every bone's local transform at `seconds` into the animation, looping.
    void sample(float seconds, KitTransform* out) const {
        float t = seconds;
        if (!(m_duration > 0) || !(t > 0))
            t = 0;
        else if (t >= m_duration)
            t = std::fmod(t, m_duration);
        for (size_t b = 0; b < m_rest.size(); ++b) {
            out[b] = m_rest[b];
            const auto* track = m_tracks[b];
            if (!track) continue;
            if (!track->position.empty()) curve(track->position, t, 3, out[b].position);
            if (!track->orientation.empty()) curve(track->orientation, t, 4, out[b].orientation);
            if (!track->scale.empty()) curve(track->scale, t, 3, out[b].scale);
        }
    }

private:
    static void curve(const KitCurve& c, float t, int n, float* out) {
        if (c.interpolation == engine::anim::kit::KitInterpolation::CubicSpline || c.dimension != n)
            return engine::anim::kit::kitEvaluateCurve(n, &c, t, out);
        const size_t keys = c.times.size();
        const float* v = c.values.data();
        if (keys == 1 || !(t > c.times[0])) return copy(v, n, out);
        if (t >= c.times[keys - 1]) return copy(v + (keys - 1) * n, n, out);
        const size_t key = size_t(std::upper_bound(c.times.begin(), c.times.end(), t) - c.times.begin()) - 1;
        const float* a = v + key * n;
        const float* b = a + n;
        if (c.interpolation == engine::anim::kit::KitInterpolation::Step) return copy(a, n, out);
        const float span = c.times[key + 1] - c.times[key];
        const float u = span > 0 ? (t - c.times[key]) / span : 1.0f;
        if (c.rotation && n == 4) return slerp(a, b, u, out);
        for (int k = 0; k < n; ++k) out[k] = a[k] + (b[k] - a[k]) * u;
    }

    static void copy(const float* from, int n, float* out) {
        for (int k = 0; k < n; ++k) out[k] = from[k];
    }

    static void slerp(const float* a, const float* b, float u, float* out) {
        float cosine = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
        const float sign = cosine < 0 ? -1.0f : 1.0f;
        cosine *= sign;
        float wa = 1 - u, wb = u;
        if (cosine < 0.9995f) {
            const float angle = std::acos(cosine), inverse = 1 / std::sin(angle);
            wa = std::sin((1 - u) * angle) * inverse;
            wb = std::sin(u * angle) * inverse;
        }
        wb *= sign;
        float length = 0;
        for (int k = 0; k < 4; ++k) {
            out[k] = wa * a[k] + wb * b[k];
            length += out[k] * out[k];
        }
        const float scale = 1 / std::sqrt(length);
        for (int k = 0; k < 4; ++k) out[k] *= scale;
    }

    float m_duration;
    std::vector<KitTransform> m_rest;
    std::vector<const engine::anim::kit::KitTransformTrack*> m_tracks;
};

// A skeleton's parents and inverse rest matrices in flat arrays, and the raw build
// of one pose from them with the kit's matrix helpers: world matrices chained to
// their parents, then (when asked for) composites, inverse rest then world.
class RawSkeleton {
public:
    explicit RawSkeleton(const engine::anim::kit::KitSkeleton& skeleton) {
        for (const auto& bone : skeleton.bones) {
            m_parents.push_back(bone.parentIndex);
            m_inverse.insert(m_inverse.end(), bone.inverseWorld4x4, bone.inverseWorld4x4 + 16);
        }
    }

    // `world` (and `composite`, unless null) take 16 floats a bone.
    void build(const engine::anim::kit::KitTransform* locals, float* world, float* composite = nullptr) const {
        for (size_t b = 0; b < m_parents.size(); ++b) {
            float* matrix = world + b * 16;
            engine::anim::kit::kitTransformToMatrix(locals[b], matrix);
            if (m_parents[b] >= 0) engine::anim::kit::kitMultiply4x4(matrix, matrix, world + size_t(m_parents[b]) * 16);
            if (composite) engine::anim::kit::kitMultiply4x4(composite + b * 16, &m_inverse[b * 16], matrix);
        }
    }

private:
    std::vector<int> m_parents;
    std::vector<float> m_inverse;
};

}  // namespace bench

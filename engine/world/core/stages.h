#pragma once
// The world's stages in running order. A fixed step walks the fixed stages (0 to
// kLastFixedStage) with the step's dt; a drawn frame then walks the variable stages
// with the frame delta and the interpolation fraction. The World splits the walks
// at the "Last...Before" bounds to run its own work in between.
#include <cstdint>

namespace engine::hydra::stages {

// --- Fixed (once per fixed step) ---------------------------------------------------------
// Transforms advance their version; cameras drop their blends; physics clears drawn markers.
inline constexpr uint8_t kStepStart = 1;
// Tasks run; skeleton clocks step and attachments move.
inline constexpr uint8_t kAnimate = 50;
// Skeletons send the events their clocks passed.
inline constexpr uint8_t kAnimationEvents = 55;
// The physics world steps.
inline constexpr uint8_t kPhysicsStep = 75;
// Contact messages go out and breaking joints are found; scripts may destroy anything.
inline constexpr uint8_t kPhysicsContacts = 85;
// Last stage before the world runs its due processing requests.
inline constexpr uint8_t kLastBeforeProcessing = 94;
// Last stage before the script's "tick".
inline constexpr uint8_t kLastBeforeScriptTick = 119;
// Removed entries leave collections; broken joints and finished animations are freed.
inline constexpr uint8_t kCompaction = 150;
// Last fixed stage; the step's flush follows.
inline constexpr uint8_t kLastFixed = 199;

// --- Variable (once per drawn frame) -----------------------------------------------------
// Last stage before the script's "variable_tick".
inline constexpr uint8_t kLastBeforeVariableTick = 204;
// First stage after the script's "variable_tick".
inline constexpr uint8_t kFirstAfterVariableTick = 205;
// Legacy particle emitters update with the frame's delta.
inline constexpr uint8_t kParticles = 209;
// Transforms start caching their world matrices for the frame.
inline constexpr uint8_t kTransformCachingOn = 239;
// Render and camera transforms are interpolated between the last two steps.
inline constexpr uint8_t kInterpolate = 240;
// Skeleton poses are computed at the interpolated time.
inline constexpr uint8_t kPoses = 241;
// Render sub-systems update their nodes.
inline constexpr uint8_t kRenderUpdate = 245;
// Moving bounds are refined and the static tree is rebuilt when it must be.
inline constexpr uint8_t kBounds = 247;
// Last stage: transforms stop caching; physics marks its markers drawn.
inline constexpr uint8_t kLast = 255;

}  // namespace engine::hydra::stages

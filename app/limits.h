#pragma once
// Sizes of the files the application shell reads whole by path. Each is far above
// what a real file of its kind holds, and low enough that a wrong path (a device,
// a huge file) is refused before it costs memory.

#include <cstddef>

namespace app {

// An input replay line is about 20 bytes: 64 MB is millions of touches, hours of play.
// (The bundle's settings files are bounded by engine::kMaxBundleFileBytes.)
constexpr size_t kMaxInputReplayBytes = size_t(64) << 20;

}  // namespace app

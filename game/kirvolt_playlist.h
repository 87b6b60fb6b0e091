#pragma once
// The game's music playlist: with `loop_last_track` set, the last track loops for
// ever once it is reached, so an intro (or a sequence) leads into an endless loop.

#include <memory>

#include "engine/audio/playlist.h"

namespace kt {

class KirvoltPlaylist : public engine::Playlist {
    ENGINE_CLASS(KirvoltPlaylist)
public:
    bool loop_last_track = false;

protected:
    int trackLoopCount() const override;
};

// A new game playlist, made, tracked and updated like the engine's playlists.
std::shared_ptr<KirvoltPlaylist> createKirvoltPlaylist(engine::Audio& audio);

}  // namespace kt

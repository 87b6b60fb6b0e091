/*
 * Decides when a track repeats endlessly, and makes playlists that the audio system adopts.
 */
#include "game/kirvolt_playlist.h"

ENGINE_CLASS_IMPL(kt::KirvoltPlaylist, engine::Playlist)

namespace kt {

int KirvoltPlaylist::trackLoopCount() const {
    const bool onlyTrackLoops = tracks.size() == 1 && loops;
    // Of three tracks only index 2 matches; the empty check stops an index of -1 from matching
    // when there are none.
    const bool lastTrackLoops =
        loop_last_track && !tracks.empty() && currentIndex == static_cast<int32_t>(tracks.size()) - 1;
    return onlyTrackLoops || lastTrackLoops ? -1 : 0;
}

std::shared_ptr<KirvoltPlaylist> createKirvoltPlaylist(engine::Audio& audio) {
    auto playlist = std::make_shared<KirvoltPlaylist>();
    audio.adopt(playlist, "user_defined_audio_resource");
    return playlist;
}

}  // namespace kt

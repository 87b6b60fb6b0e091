#pragma once
// Recorded input for --input-replay: plain text, one event per line, the kind
// deciding the fields:
//     FRAME begin|move|end|cancel TOUCH X Y
//     FRAME resign|background|foreground|active
//     FRAME keydown|keyup NAME
// FRAME the game frame (from 1) before which the event is fed; TOUCH an integer
// identity, X and Y the position in points of the view (y down from the top
// edge); an "end" is one tap. The lifecycle kinds reach the application's
// lifecycle handlers as the window's events would. NAME is a key as SDL names it
// ("F12", "Return", "A", "Keypad Enter": the rest of the line); key lines reach
// the view as the window's key events would. While an overlay takes input (the
// debug-variables screen) touches go to it as the window's pointer would. Blank
// lines and lines starting with '#' are skipped.

#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct ReplayEvent {
    enum Kind { Begin, Move, End, Cancel, Resign, Background, Foreground, Active, KeyDown, KeyUp };
    bool isTouch() const { return kind <= Cancel; }
    bool isKey() const { return kind == KeyDown || kind == KeyUp; }
    uint32_t frame = 0;
    Kind kind = Begin;
    int64_t touch = 0;
    float x = 0;
    float y = 0;
    // The SDL key code of a key line.
    int32_t key = 0;
};

// Parses `text` (read from `name`); on a malformed line answers false with
// `error` naming the file, the line and what is wrong. Events are in frame order
// (a line for an earlier frame than the one before it is an error).
bool parseInputReplay(const std::string& text, const std::string& name, std::vector<ReplayEvent>& events,
                      std::string& error);

// Reads and parses the file `path`; a missing file is an error naming it.
bool loadInputReplay(const std::string& path, std::vector<ReplayEvent>& events, std::string& error);

}  // namespace app

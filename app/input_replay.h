#pragma once
// Recorded touches for --input-replay: plain text, one event per line,
//     FRAME KIND TOUCH X Y
// FRAME the frame (from 1) before whose update the event is fed, KIND one of
// "begin", "move", "end", "cancel", TOUCH an integer identity, X and Y the
// position in points of the view (y down from the top edge). Blank lines and
// lines starting with '#' are skipped. An "end" is one tap.

#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct ReplayEvent {
    enum Kind { Begin, Move, End, Cancel };
    uint32_t frame = 0;
    Kind kind = Begin;
    int64_t touch = 0;
    float x = 0;
    float y = 0;
};

// Parses `text` (read from `name`); on a malformed line answers false with
// `error` naming the file, the line and what is wrong. Events are in frame order
// (a line for an earlier frame than the one before it is an error).
bool parseInputReplay(const std::string& text, const std::string& name, std::vector<ReplayEvent>& events,
                      std::string& error);

// Reads and parses the file `path`; a missing file is an error naming it.
bool loadInputReplay(const std::string& path, std::vector<ReplayEvent>& events, std::string& error);

}  // namespace app

/*
 * Turns recorded-input text into a list of events, from a string or from a file read whole up to a
 * size limit. Each line's first two words give the frame and the kind, and the kind decides how
 * the rest is read. Parsing stops at the first bad line. Events collect in a local list that
 * replaces the caller's only after the last line has passed, so a failure leaves the caller's list
 * as it was.
 */
#include "app/input_replay.h"

#include <SDL_keyboard.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "app/limits.h"
#include "engine/files/whole_file.h"

namespace app {
namespace {

bool parseKind(const std::string& word, ReplayEvent::Kind& kind) {
    static const struct {
        const char* name;
        ReplayEvent::Kind kind;
    } kinds[] = {{"begin", ReplayEvent::Begin},
                 {"move", ReplayEvent::Move},
                 {"end", ReplayEvent::End},
                 {"cancel", ReplayEvent::Cancel},
                 {"resign", ReplayEvent::Resign},
                 {"background", ReplayEvent::Background},
                 {"foreground", ReplayEvent::Foreground},
                 {"active", ReplayEvent::Active},
                 {"keydown", ReplayEvent::KeyDown},
                 {"keyup", ReplayEvent::KeyUp}};
    // The match is exact, case included: "Begin" is refused and `kind` keeps its value.
    for (const auto& k : kinds) {
        if (word == k.name) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

bool parseInteger(const std::string& word, long long min, long long max, long long& out) {
    if (word.empty()) return false;
    // strtoll does not reset errno on success, so an old error has to be cleared first. The check
    // matters for touch identities: "99999999999999999999" is clamped to the largest value, which
    // their range accepts, and only errno shows the overflow.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(word.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || value < min || value > max) return false;
    out = value;
    return true;
}

bool parseCoordinate(const std::string& word, float& out) {
    if (word.empty()) return false;
    errno = 0;
    char* end = nullptr;
    float value = std::strtof(word.c_str(), &end);
    // strtof reads "nan" and "inf" through to the end without an error, so it takes isfinite to
    // refuse them.
    if (*end != '\0' || errno != 0 || !std::isfinite(value)) return false;
    out = value;
    return true;
}

}  // namespace

bool parseInputReplay(const std::string& text, const std::string& name, std::vector<ReplayEvent>& events,
                      std::string& error) {
    std::vector<ReplayEvent> parsed;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& what) {
        error = name + ":" + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        // Counts blank and comment lines too, so the number in an error is the line's place in the
        // text.
        ++number;
        // Text with CRLF line ends leaves a '\r' here; kept, it would become part of a key name or
        // make a blank line look filled.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream fields(line);
        std::string frame, kind, extra;
        fields >> frame >> kind;
        if (kind.empty()) return fail("expected FRAME KIND ...");
        ReplayEvent event;
        long long value = 0;
        // The upper bound makes the cast below lossless, and the lower one refuses frame 0.
        if (!parseInteger(frame, 1, UINT32_MAX, value)) return fail("bad frame \"" + frame + "\"");
        event.frame = static_cast<uint32_t>(value);
        if (!parseKind(kind, event.kind))
            return fail("unknown kind \"" + kind +
                        "\" (begin, move, end, cancel, resign, background, foreground, active, keydown or keyup)");
        if (event.isTouch()) {
            std::string touch, x, y;
            fields >> touch >> x >> y;
            // Once a read fails the later words stay empty, so testing the last one catches any of
            // the three missing.
            if (y.empty()) return fail("expected FRAME KIND TOUCH X Y");
            if (fields >> extra) return fail("unexpected \"" + extra + "\" after the position");
            if (!parseInteger(touch, INT64_MIN, INT64_MAX, value)) return fail("bad touch \"" + touch + "\"");
            event.touch = value;
            if (!parseCoordinate(x, event.x) || !parseCoordinate(y, event.y))
                return fail("bad position \"" + x + " " + y + "\"");
        } else if (event.isKey()) {
            // The name is the rest of the line: some have a space ("Keypad Enter").
            std::string name;
            // This `name` hides the parameter, but `fail` captured the outer one, so errors still
            // start with the source's name.
            std::getline(fields >> std::ws, name);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
            if (name.empty()) return fail("expected FRAME " + kind + " NAME");
            event.key = SDL_GetKeyFromName(name.c_str());
            if (event.key == SDLK_UNKNOWN) return fail("unknown key \"" + name + "\"");
        } else if (fields >> extra) {
            return fail("unexpected \"" + extra + "\" after \"" + kind + "\"");
        }
        // Equal frames pass and keep their order in the text: 5, 5, 7 is accepted, while a 5 after
        // the 7 is refused.
        if (!parsed.empty() && event.frame < parsed.back().frame)
            return fail("frame " + frame + " comes after frame " + std::to_string(parsed.back().frame));
        parsed.push_back(event);
    }
    events = std::move(parsed);
    return true;
}

bool loadInputReplay(const std::string& path, std::vector<ReplayEvent>& events, std::string& error) {
    std::string text;
    if (!engine::readWholeFile(path, kMaxInputReplayBytes, text, error)) return false;
    return parseInputReplay(text, path, events, error);
}

}  // namespace app

// A recorded-input file: parses it and checks what must hold whatever the input:
// a refusal names the file and a line and leaves the events as they were; an
// accepted file gives events in frame order, each touch at a finite position.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/input_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<app::ReplayEvent> events(1);
    std::string error;
    if (!app::parseInputReplay(text, "fuzz.txt", events, error)) {
        if (error.rfind("fuzz.txt:", 0) != 0 || events.size() != 1) std::abort();
        return 0;
    }
    for (size_t i = 0; i < events.size(); ++i) {
        const app::ReplayEvent& e = events[i];
        if (e.frame < 1 || (i > 0 && e.frame < events[i - 1].frame)) std::abort();
        if (e.isTouch() && (!std::isfinite(e.x) || !std::isfinite(e.y))) std::abort();
    }
    return 0;
}

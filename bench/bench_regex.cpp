// Our regular expressions against std::regex (ECMAScript) on the same patterns and texts: the
// URI extension search, a resource group's whole-URI match, a name pattern with classes and
// counts, and compiling. Every pattern's texts are checked first to give the same answers in
// both engines, so the pairs measure the same work.
#include <benchmark/benchmark.h>

// g++ 12 reports a false "maybe uninitialized" inside <regex>'s own std::function use.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/regex.h"

namespace {

// Takes a dot and the dot-free run after it up to the end, so "data/levels/world1/level_12.json"
// captures "json". A slash is not excluded: "archive.old/readme" matches and captures
// "old/readme", while "fonts/regular" has no dot and fails.
const char kExtension[] = "\\.([^.]+)$";
// Used with Op::Match, where the whole text has to match anyway, so the anchors do not change the
// result.
const char kResourceGroup[] = "^texture://ui/.*\\.png$";
// Unanchored, so a hit may lie inside a longer name: "sprites/hero_walk_0012.png" matches from
// "walk", at offset 13, because the first underscore is followed by a letter rather than a digit.
const char kNamed[] = "[a-z]+_\\d{2,4}\\.(png|jpg)";

const std::vector<std::string>& paths() {
    // Built on the first call and kept, so every row that uses the list reads the same strings and
    // none builds them in its timed loop.
    static const std::vector<std::string> texts = {
        "textures/ui/button_pressed.png",
        "lua/game/main.lua",
        "sounds/music/theme_01.ogg",
        "data/levels/world1/level_12.json",
        "fonts/regular",
        "shaders/sprite.vsh",
        "archive.old/readme",
        "models/props/crate_large.obj",
    };
    return texts;
}

const std::vector<std::string>& uris() {
    // Four of the eight match kResourceGroup; the others differ in scheme, folder or extension, so
    // both outcomes are measured.
    static const std::vector<std::string> texts = {
        "texture://ui/buttons/ok.png",  "texture://ui/icons/coin_gold.png",
        "texture://game/hero/walk.png", "texture://ui/atlas/main.atlas",
        "sound://ui/click.wav",         "texture://ui/panels/shop_bg.png",
        "texture://ui/cursor.jpg",      "texture://ui/fonts/title_glyphs.png",
    };
    return texts;
}

const std::vector<std::string>& names() {
    // Five of the eight contain a kNamed match. "ui/button_1.png" fails on its single digit, and
    // "tiles/grass_0042.png.meta" passes because text may follow the match.
    static const std::vector<std::string> texts = {
        "sprites/hero_walk_0012.png",  "sprites/hero_idle.png",     "effects/spark_07.jpg",
        "effects/smoke_trail_128.png", "ui/button_1.png",           "anim/enemy_attack_0003.jpg",
        "backgrounds/sky_night.tga",   "tiles/grass_0042.png.meta",
    };
    return texts;
}

// Search looks for the pattern anywhere in a text; Match requires it to cover the whole text.
enum class Op { Search, Match };

// Both engines must agree on every text, span included; a disagreement would make the
// comparison meaningless.
bool agree(const char* pattern, const std::vector<std::string>& texts, Op op) {
    engine::Regex ours(pattern);
    const std::regex theirs(pattern, std::regex::ECMAScript);
    for (const std::string& text : texts) {
        std::smatch m;
        if (op == Op::Match) {
            // A whole-text match has a known span, so comparing the two yes/no answers is enough.
            if (ours.match(text) != std::regex_match(text, m, theirs)) return false;
            continue;
        }
        size_t at = 0;
        size_t length = 0;
        const bool found = ours.search(text, &at, &length);
        if (found != std::regex_search(text, m, theirs)) return false;
        // The spans are compared only after a hit; a failed search has no position to compare.
        if (found && (at != static_cast<size_t>(m.position(0)) || length != static_cast<size_t>(m.length(0)))) {
            return false;
        }
    }
    return true;
}

void runOurs(benchmark::State& state, const char* pattern, const std::vector<std::string>& texts, Op op) {
    // Checked before the timed loop, so the cost of the comparison stays out of the figure. Each
    // row checks for itself and therefore holds when run alone.
    if (!agree(pattern, texts, op)) {
        state.SkipWithError("engines disagree on the texts");
        return;
    }
    // Compiled once outside the loop; compiling has its own rows below.
    engine::Regex re(pattern);
    size_t bytes = 0;
    for (const std::string& text : texts) bytes += text.size();
    for (auto _ : state) {
        for (const std::string& text : texts) {
            if (op == Op::Match) {
                benchmark::DoNotOptimize(re.match(text));
            } else if (re.search(text)) {
                // Reads the last group after a hit, as runStd does, so that fetching a capture is
                // part of the measured work.
                benchmark::DoNotOptimize(re.group(re.groupCount() - 1));
            }
        }
    }
    // One iteration is a pass over all the texts, so the total is the sum of their sizes times the
    // iterations. Texts without a match count in full too.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void runStd(benchmark::State& state, const char* pattern, const std::vector<std::string>& texts, Op op) {
    if (!agree(pattern, texts, op)) {
        state.SkipWithError("engines disagree on the texts");
        return;
    }
    const std::regex re(pattern, std::regex::ECMAScript);
    size_t bytes = 0;
    for (const std::string& text : texts) bytes += text.size();
    // Kept outside the loop so that its storage can be reused from one text to the next.
    std::smatch m;
    for (auto _ : state) {
        for (const std::string& text : texts) {
            if (op == Op::Match) {
                benchmark::DoNotOptimize(std::regex_match(text, m, re));
            } else if (std::regex_search(text, m, re)) {
                // With the one group of kExtension, m.size() is 2 and index 1 is the captured
                // extension. Taking length() avoids building a string from the capture.
                benchmark::DoNotOptimize(m[m.size() - 1].length());
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Ours_ExtensionSearch(benchmark::State& state) { runOurs(state, kExtension, paths(), Op::Search); }
void BM_Std_ExtensionSearch(benchmark::State& state) { runStd(state, kExtension, paths(), Op::Search); }
void BM_Ours_ResourceGroupMatch(benchmark::State& state) { runOurs(state, kResourceGroup, uris(), Op::Match); }
void BM_Std_ResourceGroupMatch(benchmark::State& state) { runStd(state, kResourceGroup, uris(), Op::Match); }
void BM_Ours_NamedSearch(benchmark::State& state) { runOurs(state, kNamed, names(), Op::Search); }
void BM_Std_NamedSearch(benchmark::State& state) { runStd(state, kNamed, names(), Op::Search); }
BENCHMARK(BM_Ours_ExtensionSearch);
BENCHMARK(BM_Std_ExtensionSearch);
BENCHMARK(BM_Ours_ResourceGroupMatch);
BENCHMARK(BM_Std_ResourceGroupMatch);
BENCHMARK(BM_Ours_NamedSearch);
BENCHMARK(BM_Std_NamedSearch);

// Some callers compile per use.
void BM_Ours_CompileExtension(benchmark::State& state) {
    for (auto _ : state) {
        // Construction and destruction both fall inside the timed loop, as they do for a caller
        // that compiles per use.
        engine::Regex re(kExtension);
        benchmark::DoNotOptimize(re.isValid());
    }
}
void BM_Std_CompileExtension(benchmark::State& state) {
    for (auto _ : state) {
        std::regex re(kExtension, std::regex::ECMAScript);
        benchmark::DoNotOptimize(re.mark_count());
    }
}
BENCHMARK(BM_Ours_CompileExtension);
BENCHMARK(BM_Std_CompileExtension);

// One search through a long listing that holds a single match at its end.
std::string longListing() {
    // The repeated piece is 22 characters, so the loop stops after 745 of them, at 16,390. None
    // contains an underscore, so every attempt in them fails, and the match starts at 16,398 with
    // "hero_0012.png".
    std::string text;
    while (text.size() < 16384) text += "sprites/hero/walk.png ";
    return text + "sprites/hero_0012.png";
}

void BM_Ours_LongTextSearch(benchmark::State& state) {
    const std::string text = longListing();
    // The braces make a list of one text. After SkipWithError the timed loop below runs no
    // iterations, so no early return is needed.
    if (!agree(kNamed, {text}, Op::Search)) state.SkipWithError("engines disagree on the text");
    engine::Regex re(kNamed);
    for (auto _ : state) benchmark::DoNotOptimize(re.search(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void BM_Std_LongTextSearch(benchmark::State& state) {
    const std::string text = longListing();
    const std::regex re(kNamed, std::regex::ECMAScript);
    for (auto _ : state) benchmark::DoNotOptimize(std::regex_search(text, re));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Ours_LongTextSearch);
BENCHMARK(BM_Std_LongTextSearch);

}  // namespace

BENCHMARK_MAIN();

// Checks that no area includes an area below it. The areas, their order and the
// allowed exceptions come from docs/architecture.md, so the page and the check
// cannot drift apart.
// layering_check <source root> [page]   (page defaults to <root>/docs/architecture.md)
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The text between the first two backticks at or after `from`, and where it ended.
std::optional<std::string> backticked(const std::string& line, size_t& from) {
    const size_t open = line.find('`', from);
    if (open == std::string::npos) return std::nullopt;
    const size_t close = line.find('`', open + 1);
    if (close == std::string::npos) return std::nullopt;
    // `from` moves only past a complete pair, so a second call on the same line reads the next
    // name, and a failed call leaves it where it was.
    from = close + 1;
    return line.substr(open + 1, close - open - 1);
}

// A blank line gives an empty string, which is why quotedInclude tests for empty before it looks
// at the first character.
std::string trimmedStart(const std::string& line) {
    const size_t start = line.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : line.substr(start);
}

// The quoted name of an `#include "..."` line.
std::optional<std::string> quotedInclude(const std::string& line) {
    std::string rest = trimmedStart(line);
    if (rest.empty() || rest[0] != '#') return std::nullopt;
    rest = trimmedStart(rest.substr(1));
    if (rest.rfind("include", 0) != 0) return std::nullopt;
    // 7 is the length of "include". What follows must open with a quote, so `#include <vector>`
    // leaves `<vector>` and is refused below.
    rest = trimmedStart(rest.substr(7));
    if (rest.empty() || rest[0] != '"') return std::nullopt;
    const size_t close = rest.find('"', 1);
    if (close == std::string::npos) return std::nullopt;
    return rest.substr(1, close - 1);
}

// An area's index in `areas` is its rank: a file may include its own area and those with a smaller
// index. Exceptions match as exact text, the file as a path relative to the source root and the
// header as the #include spells it.
struct Page {
    std::vector<std::string> areas;                            // in dependency order
    std::set<std::pair<std::string, std::string>> exceptions;  // file, include
};

// A page without areas is refused like an unreadable one: areaOf would answer -1 for every file,
// and the check would pass without comparing anything.
std::optional<Page> readPage(const fs::path& path) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << path.string() << ": cannot be read\n";
        return std::nullopt;
    }
    Page page;
    bool inAreas = false, inExceptions = false;
    std::string line;
    while (std::getline(in, line)) {
        // Any other "## " heading ends the area table. A "### " heading does not, since its third
        // character is no space.
        if (line.rfind("## ", 0) == 0) inAreas = line == "## Areas";
        if (line.find("<!-- layering-exceptions -->") != std::string::npos) inExceptions = true;
        if (line.find("<!-- end-layering-exceptions -->") != std::string::npos) inExceptions = false;
        size_t at = 0;
        // A table row whose first cell is a backticked folder: "| `engine/files` | ...".
        if (inAreas && line.rfind("| `", 0) == 0)
            if (auto folder = backticked(line, at)) page.areas.push_back(*folder);
        // "- `file` includes `header`".
        if (inExceptions && line.rfind("- `", 0) == 0) {
            // The order of the two calls matters: the first leaves `at` behind the file name,
            // where the second looks for the header.
            auto file = backticked(line, at);
            auto header = backticked(line, at);
            if (file && header) page.exceptions.insert({*file, *header});
        }
    }
    if (page.areas.empty()) {
        std::cerr << path.string() << ": no area table under \"## Areas\"\n";
        return std::nullopt;
    }
    return page;
}

// The row whose folder is the longest prefix of `path` (a whole name: "platform/os"
// covers "platform/os/directories.h"), or -1.
int areaOf(const std::vector<std::string>& areas, const std::string& path) {
    int best = -1;
    size_t bestLength = 0;
    for (size_t i = 0; i < areas.size(); ++i) {
        const std::string& prefix = areas[i];
        // The path must be strictly longer than the prefix, which keeps the read of the next
        // character in range.
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
        const char next = path[prefix.size()];
        // With rows "platform" and "platform/os", "platform/os/directories.h" fits both, and
        // length 11 beats 8 in whichever order they stand. "platform/osx/a.h" fits only
        // "platform", because an "x" follows the longer name. Accepting "." lets a row name a
        // single file without its extension. Of two equal rows the first wins.
        if ((next == '/' || next == '.') && prefix.size() > bestLength) {
            best = static_cast<int>(i);
            bestLength = prefix.size();
        }
    }
    return best;
}

bool isTestPath(const std::string& path) {
    return path.rfind("tests/", 0) == 0 || path.find("/tests/") != std::string::npos;
}

}  // namespace

// Exits with 0 when the order holds, 1 when there are violations or stale exceptions, and 2 when
// the check could not be carried out.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: layering_check <source root> [page]\n";
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path pagePath = argc == 3 ? fs::path(argv[2]) : root / "docs" / "architecture.md";
    const std::optional<Page> page = readPage(pagePath);
    if (!page) return 2;

    std::vector<std::string> files;
    for (const char* top : {"engine", "framework", "app", "platform", "game", "proto"}) {
        std::error_code ec;
        if (!fs::is_directory(root / top, ec)) {
            std::cerr << (root / top).string() << ": missing source folder\n";
            return 2;
        }
        // A failed step sets `ec` and ends the loop, so the test after it is what tells a broken
        // walk from a finished one.
        for (fs::recursive_directory_iterator it(root / top, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (!it->is_regular_file() || (p.extension() != ".h" && p.extension() != ".cpp")) continue;
            // Forward slashes on every platform, as the page's folders and the include texts are
            // compared with this string.
            const std::string relative = fs::relative(p, root).generic_string();
            if (!isTestPath(relative)) files.push_back(relative);
        }
        if (ec) {
            std::cerr << (root / top).string() << ": " << ec.message() << "\n";
            return 2;
        }
    }
    // Directory iteration has no fixed order; sorting keeps the report the same from run to run.
    std::sort(files.begin(), files.end());

    std::set<std::pair<std::string, std::string>> usedExceptions;
    size_t violations = 0;
    for (const std::string& file : files) {
        const int from = areaOf(page->areas, file);
        if (from < 0) continue;  // outside every area (a third-party copy)
        std::ifstream in(root / file);
        if (!in) {
            std::cerr << file << ": cannot be read\n";
            return 2;
        }
        std::string line;
        for (size_t number = 1; std::getline(in, line); ++number) {
            const std::optional<std::string> included = quotedInclude(line);
            if (!included) continue;
            const std::string& target = *included;
            const int to = areaOf(page->areas, target);
            // From area 2, a header of area 5 goes on to the exception test, while areas 2 and 0
            // pass. So does -1, a header outside every area.
            if (to <= from) continue;
            // Looked up only once the order is broken: an exception whose include has become
            // allowed is never marked as used, and is reported as stale below.
            if (page->exceptions.count({file, target})) {
                usedExceptions.insert({file, target});
                continue;
            }
            ++violations;
            std::cout << file << ":" << number << ": includes \"" << target << "\" (" << page->areas[to]
                      << " comes after " << page->areas[from] << " in " << pagePath.filename().string()
                      << "'s table)\n";
        }
    }
    // A listed exception that no longer happens is stale and should leave the page.
    for (const auto& [file, target] : page->exceptions) {
        if (usedExceptions.count({file, target})) continue;
        // A stale exception counts as a violation, so it alone makes the check fail.
        ++violations;
        std::cout << pagePath.filename().string() << ": exception `" << file << "` includes `" << target
                  << "` no longer occurs\n";
    }
    std::cout << files.size() << " files, " << page->areas.size() << " areas, " << violations
              << " layering problem(s)\n";
    return violations == 0 ? 0 : 1;
}

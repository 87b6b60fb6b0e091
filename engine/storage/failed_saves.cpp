#include "engine/storage/failed_saves.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "engine/files/confinement.h"
#include "platform/os/system_log.h"

namespace engine::storage {
namespace {

// The last failure line of each file whose saves fail, and how many times it came
// again since it was written.
struct Repeats {
    std::string line;
    int count = 0;
};
struct Failures {
    std::mutex mutex;
    std::map<std::string, Repeats> byFile;
};
// Never destroyed: the count is written during the process's exit.
Failures& failures() {
    static Failures& all = *new Failures;
    return all;
}
// Whether any file has a failure kept: a save that succeeds looks no further.
std::atomic<bool> s_any{false};

std::string countLine(const Repeats& repeats) {
    if (repeats.count == 0) return {};
    return repeats.line + " (" + std::to_string(repeats.count) + " more time" + (repeats.count == 1 ? "" : "s") + ")";
}

void write(const std::string& line) {
    if (!line.empty()) platform::systemLog(line.c_str());
}

}  // namespace

void reportFailedSave(const std::string& path, const std::string& line) {
    if (inRemovedHome(path)) return;
    std::string ended;
    {
        Failures& all = failures();
        std::lock_guard<std::mutex> guard(all.mutex);
        Repeats& repeats = all.byFile[path];
        if (repeats.line == line) {
            ++repeats.count;
            return;
        }
        static const bool s_atExit = (std::atexit(&endFailedSaveRepeats), true);
        (void)s_atExit;
        ended = countLine(repeats);
        repeats = Repeats{line, 0};
        s_any.store(true, std::memory_order_release);
    }
    write(ended);
    write(line);
}

void reportSaved(const std::string& path) {
    if (!s_any.load(std::memory_order_acquire)) return;
    std::string ended;
    {
        Failures& all = failures();
        std::lock_guard<std::mutex> guard(all.mutex);
        const auto found = all.byFile.find(path);
        if (found == all.byFile.end()) return;
        ended = countLine(found->second);
        all.byFile.erase(found);
        if (all.byFile.empty()) s_any.store(false, std::memory_order_release);
    }
    write(ended);
}

void endFailedSaveRepeats() {
    std::vector<std::string> ended;
    {
        Failures& all = failures();
        std::lock_guard<std::mutex> guard(all.mutex);
        for (auto& [path, repeats] : all.byFile) {
            ended.push_back(countLine(repeats));
            repeats.count = 0;
        }
    }
    for (const std::string& line : ended) write(line);
}

}  // namespace engine::storage

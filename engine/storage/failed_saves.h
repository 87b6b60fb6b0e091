#pragma once
// The line a store writes when its save fails (or the folder it saves in cannot be
// made), kept to one line per failure: a disk
// that stays full fails every save of a store the same way, and a line for each would
// bury the rest of the log. The first failure is written at once; the same line for
// the same file again right after (that file's next save failing the same way) is
// counted instead, and the count written as one line, "<line> (N more times)", once
// that file's save succeeds or fails otherwise, or when the process ends. A file
// under a home removed during the run has no line at all: the home's own line said
// once that its saves are skipped.

#include <string>

namespace engine::storage {

// Writes `line` to the system log for the failed save of `path`, as above.
void reportFailedSave(const std::string& path, const std::string& line);
// A save of `path` that succeeded (writeFileAtomic calls it): ends its count.
void reportSaved(const std::string& path);
// Writes every count not written yet. Called at the process's exit.
void endFailedSaveRepeats();

}  // namespace engine::storage

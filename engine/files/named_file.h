#pragma once
// Files a user names by path (the command line's flags), looked at before they are
// used, and opened so that nothing waits: what is wrong with one is said in the same
// words whichever flag names it. A file read whole must be a regular file (a FIFO
// would wait for a writer, a device may never end); a FIFO written to must have a
// reader already (one without is refused, not waited on), and a device is opened
// as it is, never as the controlling terminal.
//
// A file written is reached through the folder found when it was looked at, held
// open (a WritePlace), so that a name changed meanwhile cannot send the write
// elsewhere. In a shared folder (sticky and writable by all, as /tmp) the program
// keeps the kernel's guards itself, whether or not the system turns them on:
// another user's link there is not followed, and another user's file or FIFO
// there, or a file of more than one link, is not written. A folder a person or the
// environment names (the home) is reached by the same walk, and there another
// user's folder on its way is refused as their link is.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// What keeps `path` from being read whole, found without opening anything but a
// regular file: empty when nothing does; else "it is a folder", "it is a FIFO, not
// a regular file" (a device, a socket likewise), "N bytes, over the limit of M
// bytes" past `limit`, or the system's words ("No such file or directory",
// "Permission denied").
std::string readProblem(const std::string& path, size_t limit = SIZE_MAX);

// The words for a file of `size` bytes read under `limit`: "N bytes, over the limit
// of M bytes"; byteCount's "N bytes" ("1 byte").
std::string overLimit(uint64_t size, size_t limit);
std::string byteCount(uint64_t count);

// Where a file named to be written lies: its folder, open from the look on, and its
// name in that folder. Links on the way are followed as the kernel's guard for
// shared folders allows (see findWritePlace); the name itself is never a link the
// program follows later.
class WritePlace {
public:
    WritePlace() = default;
    ~WritePlace();
    WritePlace(WritePlace&& other) noexcept;
    WritePlace& operator=(WritePlace&& other) noexcept;
    WritePlace(const WritePlace&) = delete;
    WritePlace& operator=(const WritePlace&) = delete;

    bool found() const { return m_folder >= 0; }
    // The folder, an O_PATH descriptor, and the name in it.
    int folder() const { return m_folder; }
    const std::string& name() const { return m_name; }
    // The path as named, and its folder as the words that refuse it spell it.
    const std::string& path() const { return m_path; }
    const std::string& folderText() const { return m_folderText; }
    // The name is one of /proc's links to an open pipe or socket, which only the
    // kernel follows (a path given as /dev/stdout): opened through, never replaced.
    bool kernelLink() const { return m_kernelLink; }
    // AT_SYMLINK_NOFOLLOW for the *at calls, unless the name is a kernel link.
    int lookFlags() const;

private:
    friend std::string findWritePlace(const std::string& path, WritePlace& place);
    int m_folder = -1;
    std::string m_name, m_path, m_folderText;
    bool m_kernelLink = false;
};

// Finds where a write to `path` goes, walking it a name at a time from the working
// folder (or /). A link is followed as the kernel does with its guard on: only
// where the folder holding it is not both sticky and writable by all, or the link
// is the user's own or the folder owner's; another's is refused, wherever it
// leads, and more than 40 links are refused as the kernel refuses them. Empty when
// found; else the words: "it names a folder, not a file" (a path or a link's text
// that ends in "/", "/." or "/.."), "it is a folder", "no folder F", "F is not a
// folder", "F: <the system's words>" (a link past the bound: "L: Too many levels of
// symbolic links", naming it), "it is another user's link in a shared folder" (a
// name met on the way or through a link: "F is ...").
std::string findWritePlace(const std::string& path, WritePlace& place);

// What stopped openNamedFolder: the shared-folder rule (another user's link or
// folder in a shared folder), a folder it could not make, or anything else (the
// system's refusal, a missing folder without `make`, a loop of links).
enum class FolderStop { Refused, Unmade, Other };

// Opens the folder `path` names (the home, whether --home-dir=, ENGINE_HOME_DIR or
// the XDG default gives it, and the folders the libraries write under), walked as
// findWritePlace walks a file's folders: a link is followed only as the kernel's
// guard for shared folders allows, wherever it leads. In a shared folder, a folder
// on the way (the one named included) that is neither the user's own nor the shared
// folder owner's is refused as such a link is: its owner could put anything in its
// place at any time. With `make`, each missing folder is made on the way with `mode`
// (before the umask), so none is made where a refused link leads. An O_RDONLY
// descriptor (the caller closes it), or -1 with errno set (EACCES for a refused
// entry), `why` in findWritePlace's words ("no folder F", "F is not a folder", "it
// is another user's link in a shared folder", "F is another user's folder in a
// shared folder", "F: <the system's words>"; an entry is "it" only where it is the
// path's own last name, reached through no link) and `stop`, when given, saying
// what stopped it. The one way to a folder a person or the environment names.
int openNamedFolder(const std::string& path, bool make, unsigned mode, std::string& why, FolderStop* stop = nullptr);
// The words for a folder openNamedFolder did not reach: "cannot be made (<why>)"
// where a folder could not be made on the way, else "cannot be opened (<why>)".
std::string namedFolderFailure(FolderStop stop, const std::string& why);

// What keeps a name in a shared folder (sticky and writable by all) from being
// followed or written, `folder` and `entry` as (l)stat gives them: empty when the
// folder is not shared or nothing does; else "another user's link in a shared
// folder", "another user's file in a shared folder" (a FIFO likewise), or "a file
// of N links in a shared folder (its bytes are shared with a name elsewhere)".
std::string sharedFolderProblem(const struct stat& folder, const struct stat& entry);

// openat(2) of the place to write, `flags` added to O_WRONLY (O_CREAT, O_TRUNC): it
// never waits and never follows a link there; the descriptor is blocking once open.
// What is there is looked at before the open and again once open, and nothing that
// sharedFolderProblem refuses is kept (or emptied: O_TRUNC is applied after).
// -1 with errno set and `why` in writeFailure's words.
int openToWrite(const WritePlace& place, int flags, unsigned mode, std::string* why = nullptr);

// The words for a write at `place` that failed with `error`: "it is a folder", "it
// is a FIFO that no process reads", "it is a socket, not a file", "it is a link",
// "F: <the system's words>" where a new file cannot be made in F, or the system's
// words.
std::string writeFailure(const WritePlace& place, int error);

// What keeps a file from being written at `place` later (a picture at the end of a
// run), asked before: empty when nothing does. A regular file there must open for
// writing (it is then replaced, or written where it lies when its folder takes no
// new file); a name not taken needs a folder that takes a new file, which a file
// made and removed at once shows as the write will find it. Nothing is left behind.
// Anything else there is for openToWrite.
std::string laterWriteProblem(const WritePlace& place);

// A regular file as the system knows it: its device and inode, or for a name not
// taken yet its folder's and the name. Two names of one file (links, other
// spellings) compare equal. A FIFO or a device (/dev/null) has none: what one
// flag writes there takes nothing from another.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string newName;
    bool operator==(const FileIdentity&) const = default;
};

// The file that a read of `path` reaches; none when no regular file is there.
std::optional<FileIdentity> readIdentity(const std::string& path);
// The file that a write to `path` reaches (findWritePlace's); none when it has no place.
std::optional<FileIdentity> writeIdentity(const std::string& path);

// A file a flag names, for sameFileProblem: the flag, the path as the run reaches
// it, and whether the run writes it.
struct NamedUse {
    std::string flag, path;
    bool written = false;
};

// One file named by two flags, at least one of which writes it, would be emptied or
// replaced under the other (a replay emptied by the bridge log before it is read):
// found by identity, whatever the spelling or link, and said of the flag that
// writes as "<flag>: <path>: cannot be written (it is the file <other flag>
// reads)" ("writes" for two writers). Empty when no file is named twice.
std::string sameFileProblem(const std::vector<NamedUse>& uses);

// What a file that is not regular is ("a directory", "a link", "a FIFO", "a socket",
// "a device"), `mode` as stat gives it, for the words that refuse it.
const char* fileKindOf(unsigned mode);

// The folder of `path` ("." for a bare name).
std::string folderOf(const std::string& path);

#if ENGINE_TESTING
namespace testing {
// Called by openToWrite once it has looked at what stands at the name and before it
// opens it: a test puts something else there, as another process may at that moment.
using LookedHook = void (*)(const WritePlace& place);
void setLookedHook(LookedHook hook);
}  // namespace testing
#endif

}  // namespace engine

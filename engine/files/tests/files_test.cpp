/*
 * Tests the way from a URI to a file. A manifest fills the scheme table; getFile and getFiles look
 * the scheme up there, serve writeable schemes from directories on disk and read-only ones from
 * mounted databases, and compare digests where a scheme is verified. The tests work on one shared
 * Files instance and one current bundle, so a test sets the bundle and loads its manifest before
 * it asks for files. Much of the code concerns confinement, which is checked when a manifest is
 * loaded, when a file is requested, and again when it is read or written. Expected log lines are
 * part of the checks.
 */
#include "engine/files/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/files/confinement.h"
#include "engine/files/dedaro.h"
#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/digests.h"
#include "engine/files/file.h"
#include "engine/files/tests/test_support.h"
#include "engine/files/whole_file.h"
#include "engine/foundation/testing/log_capture.h"
#include "platform/os/directories.h"

using engine::Files;
using engine::URI;
using engine::testing::LogCapture;
using engine::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// A null file and an empty one both give the empty string, so a test that expects an empty read
// has to check the pointer first.
std::string text(const std::shared_ptr<engine::File>& file) {
    std::string s;
    if (file) file->getData(s);
    return s;
}

// The scheme table as one line: name:mode[:v][=path] ...
std::string table() {
    std::string out;
    // The expected strings depend on the entries coming in name order: "d" stands before "engine"
    // even though the engine entry is the first in the manifest.
    for (const auto& [name, s] : Files::instance().getSchemes()) {
        if (!out.empty()) out += " ";
        out += name + (s.writeable ? ":rw" : ":r") + (s.verify ? ":v" : "");
        if (!s.path.empty()) out += "=" + s.path;
    }
    return out;
}

// Loads `json` as the bundle's "manifest.json" of a fresh bundle directory.
void loadManifestText(const TempDir& bundle, const std::string& json, Files::Manifest* manifest = nullptr) {
    // The text must be on disk before the load, which finds the file by name in the bundle set
    // here. A manifest passed in works both ways: its root is used as the base directory, and its
    // scheme list is extended with the entries read.
    bundle.write("manifest.json", json);
    engine::testing::useBundle(bundle.str());
    Files::instance().loadManifest("manifest.json", manifest);
}

// Unlike loadManifestText, takes a directory that need not exist yet, so a test can place the
// bundle below a directory it also uses for neighbours.
void loadManifestIn(const fs::path& bundle, const std::string& json) {
    fs::create_directories(bundle);
    // The unnamed stream is destroyed at the end of the statement, which writes the file out
    // before the load reads it.
    std::ofstream(bundle / "manifest.json", std::ios::binary | std::ios::trunc) << json;
    engine::testing::useBundle(bundle.string());
    Files::instance().loadManifest("manifest.json");
}

}  // namespace

TEST(Manifest, DefaultHoldsTheEngineScheme) {
    Files::Manifest m;
    // The engine entry is there before anything is parsed, so counts after a parse are one higher
    // than the number of entries in the text, and parsed entries start at index 1.
    ASSERT_EQ(m.schemes.size(), 1u);
    EXPECT_EQ(m.schemes[0].scheme, "engine");
    EXPECT_EQ(m.schemes[0].mode, "r");
    EXPECT_FALSE(m.schemes[0].verify);
    EXPECT_FALSE(m.schemes[0].path);
    EXPECT_TRUE(m.schemes[0].append_extensions.empty());
    EXPECT_FALSE(m.root);
}

TEST(Manifest, ParsesEveryField) {
    Files::Manifest m;
    ASSERT_TRUE(m.parse(R"({
        // comments are allowed and dropped
        "schemes": [
            {"scheme": "lua", "mode": "r", "verify": true, "append_extensions": ["luc", "lua"]},
            {"scheme": "documents", "mode": "rw", "path": "~/Documents", "verify": false},
            {"scheme": "cache", "mode": "wr", "path": null, "verify": 0},
            {"scheme": "n", "mode": "x", "verify": 2.5},
            {"scheme": "s", "mode": "r", "verify": "yes"},
            {"scheme": "e", "mode": "r", "verify": ""}
        ],
        "other": {"ignored": [1, 2]}
    })"));
    ASSERT_EQ(m.schemes.size(), 7u);
    EXPECT_EQ(m.schemes[1].scheme, "lua");
    EXPECT_TRUE(m.schemes[1].verify);
    EXPECT_EQ(m.schemes[1].append_extensions, (std::vector<std::string>{"luc", "lua"}));
    EXPECT_EQ(m.schemes[2].path.value_or("?"), "~/Documents");
    // A null path is the same as no path, whereas a number or an array in its place rejects the
    // manifest.
    EXPECT_FALSE(m.schemes[3].path);
    EXPECT_FALSE(m.schemes[3].verify);
    // Numbers and strings count by their truth: 2.5 and "yes" turn the check on, while 0 and ""
    // leave it off. The unknown mode "x" also passes the parser; what a mode means is settled when
    // the manifest is loaded.
    EXPECT_TRUE(m.schemes[4].verify);
    EXPECT_TRUE(m.schemes[5].verify);
    EXPECT_FALSE(m.schemes[6].verify);

    Files::Manifest none;
    EXPECT_TRUE(none.parse("{}"));
    EXPECT_EQ(none.schemes.size(), 1u);
}

// Malformed manifests are rejected whole: the parse appends nothing and loading one
// leaves the scheme table exactly as it was; nothing throws.
TEST(Manifest, MalformedManifestsChangeNothing) {
    std::string deep;
    // The brackets are not closed, so the text is malformed in any case. What counts is that the
    // parser gives up with false and does not run out of stack on 5,000 levels.
    for (int i = 0; i < 5000; ++i) deep += "[";
    std::string deepObject = "{\"schemes\": [{\"scheme\": \"x\", \"mode\": \"r\", \"deep\": " + deep + "}]}";
    // Past the reader's size limit, a thousand good entries and one bad last: the
    // file is refused and the parse appends none of them. Blanks make up the size,
    // as cheap to parse as to write.
    std::string big = "{\"schemes\": [";
    for (int i = 0; i < 1000; ++i) big += "{\"scheme\": \"s\", \"mode\": \"r\"},";
    big.append(engine::kMaxBundleFileBytes, ' ');
    big += "{\"scheme\": 1, \"mode\": \"r\"}]}";
    struct Case {
        const char* name;
        std::string json;
    } cases[] = {
        {"not JSON", "schemes: lua"},
        {"empty file", ""},
        {"truncated", R"({"schemes": [{"scheme": "lua", "mode": "r"})"},
        {"root array", R"([{"scheme": "lua", "mode": "r"}])"},
        {"root string", R"("schemes")"},
        {"schemes object", R"({"schemes": {"scheme": "lua", "mode": "r"}})"},
        {"schemes string", R"({"schemes": "lua"})"},
        {"element not object", R"({"schemes": [{"scheme": "lua", "mode": "r"}, 3]})"},
        {"element null", R"({"schemes": [null]})"},
        {"scheme missing", R"({"schemes": [{"mode": "r"}]})"},
        {"scheme number", R"({"schemes": [{"scheme": 7, "mode": "r"}]})"},
        {"scheme null", R"({"schemes": [{"scheme": null, "mode": "r"}]})"},
        {"mode missing", R"({"schemes": [{"scheme": "lua"}]})"},
        {"mode bool", R"({"schemes": [{"scheme": "lua", "mode": true}]})"},
        {"path number", R"({"schemes": [{"scheme": "d", "mode": "rw", "path": 5}]})"},
        {"path array", R"({"schemes": [{"scheme": "d", "mode": "rw", "path": ["a"]}]})"},
        {"verify array", R"({"schemes": [{"scheme": "lua", "mode": "r", "verify": []}]})"},
        {"verify object", R"({"schemes": [{"scheme": "lua", "mode": "r", "verify": {}}]})"},
        {"extensions string", R"({"schemes": [{"scheme": "lua", "mode": "r", "append_extensions": "luc"}]})"},
        {"extension number", R"({"schemes": [{"scheme": "lua", "mode": "r", "append_extensions": ["luc", 1]}]})"},
        {"extension object", R"({"schemes": [{"scheme": "lua", "mode": "r", "append_extensions": [{}]}]})"},
        {"deep nesting", deepObject},
        {"past the size limit with one bad entry last", big},
        {"invalid UTF-8", "{\"schemes\": [{\"scheme\": \"l\xff\xfe\", \"mode\": \"r\"}]}"},
    };

    TempDir bundle;
    loadManifestText(bundle, R"({"schemes": [{"scheme": "lua", "mode": "r", "verify": true}]})");
    const std::string before = table();
    // A table with a verified scheme is the starting point, so that "unchanged" is not confused
    // with "empty" in the loop.
    ASSERT_EQ(before, "engine:r lua:r:v");
    for (const auto& c : cases) {
        // Each text is tried twice: straight through parse on a fresh manifest, and through
        // loadManifest from disk, where the table filled above has to survive.
        Files::Manifest m;
        EXPECT_FALSE(m.parse(c.json)) << c.name;
        // Some texts hold a good entry ahead of the bad one, such as "element not object". The
        // good one must not be left behind, so only the default entry remains.
        EXPECT_EQ(m.schemes.size(), 1u) << c.name;

        LogCapture log;
        loadManifestText(bundle, c.json);
        EXPECT_EQ(table(), before) << c.name;
        EXPECT_TRUE(
            log.contains("engine::Files::loadManifest failed to load manifest: '" + bundle.str() + "/manifest.json'"))
            << c.name << "\n"
            << log.joined();
    }
}

// Well-formed manifests with awkward contents apply whole.
TEST(Manifest, AwkwardButValidManifestsApplyWhole) {
    TempDir top;
    const fs::path bundle = top.path() / "bundle";
    const std::string home = platform::homeDirectory();
    {
        LogCapture log;
        loadManifestIn(bundle, R"({"schemes": [
            {"scheme": "a", "mode": "rw", "path": "~/Documents/x/../saves"},
            {"scheme": "a", "mode": "r"},
            {"scheme": "engine", "mode": "rw", "path": "/never/made"},
            {"scheme": "b", "mode": "rw", "path": "rel/./dir/"},
            {"scheme": "c", "mode": "r", "path": "ignored"},
            {"scheme": "d", "mode": "RW", "path": "ignored"},
            {"scheme": "e", "mode": "rw", "path": "rel/../"}
        ]})");
        // The directories are stored absolute, normalized and with one closing slash:
        // "~/Documents/x/../saves" becomes Documents/saves/ below the home directory, "rel/./dir/"
        // becomes rel/dir/ below the bundle, and "rel/../" is the bundle itself. Of two entries
        // with one name the first wins, so "a" stays writeable and "engine" stays read-only.
        EXPECT_EQ(table(), "a:rw=" + home + "/Documents/saves/ b:rw=" + bundle.string() +
                               "/rel/dir/ c:r d:r e:rw=" + bundle.string() + "/ engine:r");
        EXPECT_EQ(log.count("Files::loadManifest - Attempting to load schema 'a' more than once"), 1u);
        EXPECT_EQ(log.count("Attempting to load schema 'engine' more than once"), 1u);
        EXPECT_TRUE(
            log.contains("Files::loadManifiest - WARNING - Specified a path for read-only scheme 'c', "
                         "ignoring and using Dedaro"));
        EXPECT_TRUE(log.contains("read-only scheme 'd'")) << "any other mode behaves as r";
        // Loading creates the directory of a writeable scheme itself; directories further down
        // wait for the first write.
        EXPECT_TRUE(fs::is_directory(home + "/Documents/saves"));
        EXPECT_TRUE(fs::is_directory(bundle / "rel/dir"));
        // A repeated entry is dropped before its directory would be made.
        EXPECT_FALSE(fs::exists("/never/made"));
    }
    // Lies below the home directory and not below the test's own one, so it is removed by hand.
    fs::remove_all(home + "/Documents/saves");

    // A later manifest replaces the whole table.
    loadManifestIn(bundle, R"({"schemes": [{"scheme": "lua", "mode": "r"}]})");
    EXPECT_EQ(table(), "engine:r lua:r");
    // No "schemes": only the engine scheme.
    loadManifestIn(bundle, "{}");
    EXPECT_EQ(table(), "engine:r");
}

// An "engine" entry in the file never takes effect (the default entry comes first), but
// the caller's manifest still holds its extensions for the resource manager.
TEST(Manifest, EngineEntryOfTheFileKeepsItsExtensions) {
    TempDir bundle;
    Files::Manifest m;
    loadManifestText(bundle, R"({"schemes": [{"scheme": "engine", "mode": "rw", "append_extensions": ["png"]}]})", &m);
    EXPECT_EQ(table(), "engine:r");
    ASSERT_EQ(m.schemes.size(), 2u);
    EXPECT_EQ(m.schemes[1].append_extensions, (std::vector<std::string>{"png"}));
}

TEST(Manifest, SchemeDirectoryProblemsAreLogged) {
    TempDir bundle;
    // A regular file occupies the name that the scheme "f" wants for its directory.
    bundle.write("taken", "a file");
    LogCapture log;
    loadManifestText(bundle, R"({"schemes": [
        {"scheme": "f", "mode": "rw", "path": "taken"},
        {"scheme": "nopath", "mode": "rw"}
    ]})");
    EXPECT_TRUE(log.contains("Files::loadManifest - scheme path, '" + bundle.str() +
                             "/taken/', already exists and is not a directory"))
        << log.joined();
    EXPECT_TRUE(log.contains("Files::loadManifest - error creating scheme directory"));
    // Neither problem removes the scheme: "f" keeps its path in the table, and "nopath" is listed
    // without one.
    EXPECT_EQ(table(), "engine:r f:rw=" + bundle.str() + "/taken/ nopath:rw");
}

TEST(Manifest, MissingManifestChangesNothing) {
    TempDir bundle;
    engine::testing::useBundle(bundle.str());
    LogCapture log;
    Files::instance().loadManifest("manifest.json");
    // Empty, without even the engine scheme: that entry belongs to the manifest object and reaches
    // the table only with a successful load. The check relies on a Files instance that no manifest
    // has filled yet.
    EXPECT_EQ(table(), "");
    EXPECT_TRUE(log.contains("engine::Files::loadManifest failed to load manifest"));
    Files::Manifest m;
    // A name that exists but is a directory fails just like a missing one, and the caller's
    // manifest keeps its default entry alone.
    fs::create_directories(bundle.path() / "dir.json");
    Files::instance().loadManifest("dir.json", &m);
    EXPECT_EQ(m.schemes.size(), 1u);
    EXPECT_EQ(table(), "");
}

TEST(Manifest, RootReplacesTheBaseDirectory) {
    TempDir bundle, root;
    Files::Manifest m;
    // Set before the load, which takes the base directory from here. The relative path "data" then
    // lands below this root, while manifest.json itself is still read from the bundle.
    m.root = root.str();
    bundle.write("manifest.json", R"({"schemes": [{"scheme": "d", "mode": "rw", "path": "data"}]})");
    engine::testing::useBundle(bundle.str());
    Files::instance().loadManifest("manifest.json", &m);
    EXPECT_EQ(Files::instance().getBaseDirectory(), root.str());
    EXPECT_EQ(table(), "d:rw=" + root.str() + "/data/ engine:r");
    ASSERT_EQ(m.schemes.size(), 2u) << "the caller's manifest is filled";
}

class WriteableScheme : public ::testing::Test {
protected:
    // The scheme's directory is the base directory itself.
    void SetUp() override {
        // May be local, because it is needed only during the load: the root goes in through it,
        // and later calls work from the scheme table.
        Files::Manifest manifest;
        manifest.root = docs.str();
        loadManifestText(bundle, R"({"schemes": [{"scheme": "documents", "mode": "rw", "path": "."}]})", &manifest);
    }
    TempDir bundle, docs;
};

// The directories of a path come with the file's first write, not with getFile.
TEST_F(WriteableScheme, TheFirstWriteCreatesParentsAndFilesAreServed) {
    engine::casting::class_info_metadata::instance();
    Files& f = Files::instance();
    // A file that does not exist yet is still handed out, since a writeable scheme must offer
    // something to write to. The steps below ask for its size and path before the first write, and
    // neither may create the directory.
    auto file = engine::WriteableFile::fastCastShared(f.getFile(URI("documents://saves/slot1.dat")));
    ASSERT_TRUE(file);
    EXPECT_FALSE(fs::exists(docs.path() / "saves"));
    EXPECT_EQ(file->getSize(), 0u);
    EXPECT_FALSE(fs::exists(docs.path() / "saves"));
    EXPECT_EQ(file->getPath(), docs.str() + "/saves/slot1.dat");
    file->setData(std::string("progress"));
    file->flush();
    EXPECT_EQ(text(f.getFile(URI("documents://saves/slot1.dat"))), "progress");

    EXPECT_FALSE(f.getFile(URI("documents://saves"))) << "a directory";
    // With false as the second argument a file has to exist already; without it, the same name
    // would give an object for writing.
    EXPECT_FALSE(f.getFile(URI("documents://absent.txt"), false));
    EXPECT_TRUE(f.getFile(URI("documents://saves/slot1.dat"), false));
    docs.write("plain", "x");
    EXPECT_FALSE(f.getFile(URI("documents://plain/child"))) << "parent is a file";
    EXPECT_FALSE(f.getFile(URI("nosuch://a")));
}

TEST_F(WriteableScheme, PathsThatLeaveTheDirectoryAreRefused) {
    Files& f = Files::instance();
    LogCapture log;
    // In "a/../../escape.txt" the first ".." takes back "a" and the second has nothing left to
    // take back, so it climbs out. An absolute path is refused for the same reason and with the
    // same line.
    for (const char* path : {"../escape.txt", "a/../../escape.txt", "..", "/etc/passwd"}) {
        EXPECT_FALSE(f.getFile(URI("documents", path))) << path;
    }
    EXPECT_EQ(log.count("its path leaves the scheme's directory"), 4u) << log.joined();
    EXPECT_FALSE(fs::exists(docs.path().parent_path() / "escape.txt"));
    // The dots here are parts of longer names, so they do not count as steps upwards.
    EXPECT_TRUE(f.getFile(URI("documents", "a..b/..c")));
}

// A ".." is taken back as written, as in a URI: one that stays below the scheme's
// directory names the file it leads to, whether or not the components it passes
// exist or are links; one that climbs above it is refused with a line saying so.
class DotDotPaths : public WriteableScheme {};

TEST_F(DotDotPaths, DotDotsThatStayInsideNameTheFileTheyLeadTo) {
    docs.write("small.png", "inside");
    docs.write("sub/f.txt", "deep");
    Files& f = Files::instance();
    // Tracing the first row: "q" is added and taken back, "x" is added and taken back, and
    // "small.png" remains. Neither "q" nor "x" exists on disk, so the result cannot depend on
    // looking them up.
    const struct {
        const char* path;
        const char* file;  // below the scheme's directory
    } served[] = {
        {"q/../x/../small.png", "small.png"},
        {"q/../small.png", "small.png"},
        {"./small.png", "small.png"},
        {"q/./.././/small.png", "small.png"},
        {"sub/deeper/../f.txt", "sub/f.txt"},
        {"sub//f.txt", "sub/f.txt"},
        {"sub/../sub/./f.txt", "sub/f.txt"},
        // Only whole components are dots, and nothing is decoded.
        {"a..b/..c", "a..b/..c"},
        {"%2e%2e/x", "%2e%2e/x"},
        {"...", "..."},
    };
    LogCapture log;
    for (const auto& row : served) {
        SCOPED_TRACE(row.path);
        auto file = engine::WriteableFile::fastCastShared(f.getFile(URI("documents", row.path)));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->getURI(), URI("documents", row.path)) << "the file keeps the name it was asked by";
        // The path is normalized while the URI keeps its spelling, so two objects with different
        // URIs can stand for one file.
        EXPECT_EQ(file->getPath(), docs.str() + "/" + row.file);
    }
    EXPECT_TRUE(log.lines().empty()) << log.joined();
    EXPECT_EQ(text(f.getFile(URI("documents://q/../x/../small.png"), false)), "inside");
    EXPECT_FALSE(fs::exists(docs.path() / "q")) << "the components a \"..\" takes back are not made";
    EXPECT_FALSE(fs::exists(docs.path() / "x"));

    // Written through one spelling, read through another.
    auto written = engine::WriteableFile::fastCastShared(f.getFile(URI("documents://new/../made/./it.txt")));
    ASSERT_TRUE(written);
    written->setData(std::string("made"));
    written->flush();
    EXPECT_EQ(text(f.getFile(URI("documents://made/it.txt"))), "made");
    EXPECT_FALSE(fs::exists(docs.path() / "new"));

    // A link is not followed to find its parent: "link/.." is the scheme's directory,
    // where the kernel would take the parent of the link's target.
    TempDir outside;
    // Both places hold a small.png, so the text read tells which rule was applied: the kernel
    // would go from the link's target "inner" up to this directory and find "outside".
    outside.write("small.png", "outside");
    fs::create_directories(outside.path() / "inner");
    fs::create_symlink(outside.path() / "inner", docs.path() / "link");
    EXPECT_EQ(text(f.getFile(URI("documents://link/../small.png"))), "inside");
}

TEST_F(DotDotPaths, PathsNamingTheDirectoryOrClimbingOutGiveNoFile) {
    fs::create_directories(docs.path() / "sub");
    Files& f = Files::instance();
    // Two kinds of refusal are kept apart. A path that ends at a directory is a plain "no such
    // file" and stays silent; one that leaves the scheme's directory must be logged.
    const struct {
        const char* path;
        const char* line;  // null: no file and no line
    } refused[] = {
        // The scheme's directory itself, or one below it: no file, as for any directory.
        {"q/..", nullptr},
        {".", nullptr},
        {"./", nullptr},
        {"sub/", nullptr},
        {"sub/.", nullptr},
        {"sub/x/..", nullptr},
        {"../small.png", "its path leaves the scheme's directory"},
        {"q/../../small.png", "its path leaves the scheme's directory"},
        {"q/../..", "its path leaves the scheme's directory"},
        {"q//..//../x", "its path leaves the scheme's directory"},
        {"./../x", "its path leaves the scheme's directory"},
        {"/etc/passwd", "its path leaves the scheme's directory"},
        {"//x", "its path leaves the scheme's directory"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.path);
        // Renewed for each row, so that the total of one line can be checked as well as its text.
        LogCapture log;
        EXPECT_FALSE(f.getFile(URI("documents", row.path)));
        if (row.line) {
            // The message quotes the path as it was asked for, before any normalization, so
            // "q//..//../x" appears with all its slashes.
            EXPECT_EQ(log.count(std::string("Files::getFile - refusing 'documents://") + row.path + "': " + row.line),
                      1u)
                << log.joined();
            EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        }
    }
    LogCapture log;
    // The length is given because a string built from the literal alone would end at the NUL and
    // ask for the ordinary file "a".
    EXPECT_FALSE(f.getFile(URI("documents", std::string("a\0b", 3))));
    EXPECT_EQ(log.count("its path holds a NUL byte"), 1u) << log.joined();
    EXPECT_FALSE(fs::exists(docs.path().parent_path() / "small.png"));
}

// The path rule alone, as the file layer and the asset databases apply it.
TEST_F(DotDotPaths, NormalizeRelativePathTable) {
    using engine::RelativePath;
    // A closing slash in the result marks a path that names a directory: "a/", "a/." and "a/b/.."
    // all give "a/". An empty result with Inside is the starting directory itself. "~" has no
    // special meaning here and stays an ordinary name, although a manifest's scheme path may start
    // with it.
    const struct {
        const char* path;
        RelativePath result;
        const char* normal;
    } rows[] = {
        {"", RelativePath::Inside, ""},
        {"a", RelativePath::Inside, "a"},
        {"a/b/../c", RelativePath::Inside, "a/c"},
        {"a/./b", RelativePath::Inside, "a/b"},
        {"a//b", RelativePath::Inside, "a/b"},
        {"a/", RelativePath::Inside, "a/"},
        {"a/.", RelativePath::Inside, "a/"},
        {"a/b/..", RelativePath::Inside, "a/"},
        {"a/..", RelativePath::Inside, ""},
        {"..", RelativePath::ClimbsOut, ""},
        {"a/../..", RelativePath::ClimbsOut, ""},
        {"../a", RelativePath::ClimbsOut, ""},
        {"/a", RelativePath::Absolute, ""},
        {"~/a", RelativePath::Inside, "~/a"},
        {"a..", RelativePath::Inside, "a.."},
        {".a/..b", RelativePath::Inside, ".a/..b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Old text shows whether the output is overwritten: a refused path must leave it empty,
        // not half built.
        std::string normal = "stale";
        EXPECT_EQ(engine::normalizeRelativePath(row.path, normal), row.result);
        EXPECT_EQ(normal, row.normal);
    }
    std::string normal;
    // Four bytes, the second of them NUL. Cut off at the NUL the path would look like a plain "a",
    // so it gets a result of its own.
    EXPECT_EQ(engine::normalizeRelativePath(std::string("a\0..", 4), normal), RelativePath::HasNulByte);
}

TEST_F(WriteableScheme, GetFilesMatchesWholeRelativePathsInOrder) {
    docs.write("b.sav", "b");
    docs.write("a.sav", "a");
    docs.write("sub/a.sav", "sa");
    docs.write("notes.txt", "n");
    // Matches the pattern by name, as does the link on the next line, but only regular files are
    // listed, and links are not followed to find them.
    fs::create_directories(docs.path() / "dir.sav");
    fs::create_symlink(docs.path() / "a.sav", docs.path() / "link.sav");
    std::vector<std::shared_ptr<engine::File>> files;
    // The pattern has to match the whole path below the scheme. "[^/]*" cannot cross a slash,
    // which leaves out sub/a.sav. The files come back sorted, although b.sav was written first.
    Files::instance().getFiles(files, "documents", "[^/]*\\.sav");
    std::vector<std::string> got;
    for (const auto& file : files) got.push_back(file->getURI().toString() + "=" + text(file));
    EXPECT_EQ(got, (std::vector<std::string>{"documents://a.sav=a", "documents://b.sav=b"}));

    files.clear();
    Files::instance().getFiles(files, "documents", ".*\\.sav");
    // ".*" does cross slashes, so sub/a.sav joins a.sav and b.sav; the directory and the link are
    // still left out.
    EXPECT_EQ(files.size(), 3u);

    LogCapture log;
    files.clear();
    // An unclosed bracket is not a valid expression. The call logs that and returns an empty list;
    // nothing is thrown at the caller.
    Files::instance().getFiles(files, "documents", "[");
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(log.contains("Files::getFiles - error compiling regex: '['"));
    Files::instance().getFiles(files, "absent", ".*");
    EXPECT_TRUE(files.empty());
}

// Read-only schemes come from the asset databases; a verified scheme hands out only
// files whose digests match the table.
class VerifiedScheme : public ::testing::Test {
protected:
    // Mounts a database with known files and names its schemes in a manifest, but installs no
    // digests. Tests that want the comparison call installDigests, so the scheme can be seen in
    // both states.
    void SetUp() override {
        engine::Dedaro& d = engine::Dedaro::get();
        d.initialize(engine::Dedaro::English, engine::Dedaro::English, engine::Dedaro::UnitedStates,
                     std::make_shared<engine::TypeResolver>(std::vector<std::string>{"iphone"}));
        // A database built by hand: "lua" scripts and an unverified scheme.
        std::string db = buildDb();
        ASSERT_TRUE(d.mount(engine::DirectoryDedaroDb::create(db)));
        loadManifestText(bundle, R"({"schemes": [
            {"scheme": "lua", "mode": "r", "verify": true},
            {"scheme": "engine2", "mode": "r"}
        ]})");
    }

    std::string buildDb();

    // Makes one file of each kind: good.luc matches its digest, flipped.luc is listed with the
    // digest of "flip" while the disk holds one byte more, and unlisted.luc has no entry. Files
    // takes over the map.
    void installDigests() {
        auto map = std::make_unique<engine::DigestMap>();
        (*map)[URI("lua://good.luc")] = engine::md5(std::vector<uint8_t>{'g', 'o', 'o', 'd'});
        (*map)[URI("lua://flipped.luc")] = engine::md5(std::vector<uint8_t>{'f', 'l', 'i', 'p'});
        Files::instance().setDigests(std::move(map));
    }

    TempDir bundle, pb;
};

std::string VerifiedScheme::buildDb() {
    std::string dir = pb.str() + "/s.dedarodb";
    pb.write("s.dedarodb/good.luc", "good");
    pb.write("s.dedarodb/flipped.luc", "flip\x01");
    pb.write("s.dedarodb/unlisted.luc", "unlisted");
    std::string m;
    // Hand-encoded: types ["iphone"], languages ["en"], scheme "lua" with three
    // assets, scheme "engine2" with one.
    auto field = [](int number, const std::string& bytes) {
        std::string out(1, static_cast<char>((number << 3) | 2));
        out.push_back(static_cast<char>(bytes.size()));
        return out + bytes;
    };
    // Both strings of an asset are the same here, because each file lies at the top of the
    // database under its asset's name.
    auto asset = [&](const std::string& path) { return field(10, field(1, path) + field(2, path)); };
    m += field(3, "iphone") + field(4, "en");
    m += field(10, field(1, "lua") + asset("good.luc") + asset("flipped.luc") + asset("unlisted.luc"));
    // Points at the same good.luc as the "lua" scheme, so the two schemes differ only in whether
    // the manifest has them verified.
    m += field(10, field(1, "engine2") + asset("good.luc"));
    pb.write("s.dedarodb/manifest.db", m);
    return dir;
}

TEST_F(VerifiedScheme, WithoutDigestsFilesAreServedUnchecked) {
    // The scheme is marked verified, yet with no map installed there is nothing to compare with.
    // The same file is refused as soon as a map exists that does not list it.
    EXPECT_EQ(text(Files::instance().getFile(URI("lua://unlisted.luc"))), "unlisted");
}

TEST_F(VerifiedScheme, FlippedOrUnlistedScriptsReadAsNotFound) {
    installDigests();
    Files& f = Files::instance();
    EXPECT_EQ(text(f.getFile(URI("lua://good.luc"))), "good");
    // Stays open to the end of the test. The lines of the two calls can still be told apart, since
    // one starts with "Files::getFile" and the other with "Files::getFiles".
    LogCapture log;
    EXPECT_FALSE(f.getFile(URI("lua://flipped.luc")));
    EXPECT_TRUE(log.contains("Files::getFile - lua://flipped.luc failed hash check")) << log.joined();
    EXPECT_FALSE(f.getFile(URI("lua://unlisted.luc")));
    EXPECT_TRUE(log.contains("Files::getFile - lua://unlisted.luc failed hash check"));
    EXPECT_FALSE(f.getFile(URI("lua://absent.luc")));
    // An unverified scheme does not check.
    EXPECT_EQ(text(f.getFile(URI("engine2://good.luc"))), "good");

    std::vector<std::shared_ptr<engine::File>> files;
    // A listing checks each file separately: the two bad ones are left out and logged, and the
    // good one is still returned.
    f.getFiles(files, "lua", ".*");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->getURI().path, "good.luc");
    EXPECT_TRUE(log.contains("Files::getFiles - lua://flipped.luc failed hash check"));
    EXPECT_TRUE(log.contains("Files::getFiles - lua://unlisted.luc failed hash check"));
}

TEST_F(VerifiedScheme, AVerifiedFileServesWhatWasChecked) {
    installDigests();
    auto file = Files::instance().getFile(URI("lua://good.luc"));
    ASSERT_TRUE(file);
    // Swapped on disk after the check: the reader still gets the checked bytes.
    pb.write("s.dedarodb/good.luc", "evil!");
    EXPECT_EQ(text(file), "good");
    EXPECT_EQ(file->getSize(), 4u);
    char part[8] = {};
    // The file has 4 bytes, so 3 remain from offset 1. The buffer began as zeros, which ends "ood"
    // as a string for the comparison below.
    EXPECT_EQ(file->read(1, part, sizeof part), 3u);
    EXPECT_STREQ(part, "ood");
    EXPECT_EQ(file->read(9, part, sizeof part), 0u);
    // A later request checks the file anew.
    LogCapture log;
    EXPECT_FALSE(Files::instance().getFile(URI("lua://good.luc")));
}

TEST_F(VerifiedScheme, SetDigestsReplacesTheMap) {
    installDigests();
    // An empty map and no map are opposites: the empty one lists nothing, so every file of a
    // verified scheme fails, while null switches the comparison off.
    Files::instance().setDigests(std::make_unique<engine::DigestMap>());
    EXPECT_FALSE(Files::instance().getFile(URI("lua://good.luc")));
    Files::instance().setDigests(nullptr);
    EXPECT_TRUE(Files::instance().getFile(URI("lua://good.luc")));
}

// ---------------------------------------------------------------------------------
// Writeable schemes stay inside the base directory (or the Documents directory)

namespace {

// Every path below `dir`, for "nothing was created" checks.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable directory from throwing; the list then
    // just ends early. Links to directories are listed but not entered, which is the iterator's
    // default.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        out.push_back(it->path().string());
    }
    // Directory order is unspecified, so two listings can be compared only after sorting.
    std::sort(out.begin(), out.end());
    return out;
}

// Places the bundle and a directory named "outside" side by side, so that a path or link leaving
// the bundle has a real place to land. The CANARY file there shows by its text whether something
// wrote through, and by its name whether something could be read.
class SchemeConfinement : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bundle);
        fs::create_directories(outside);
        std::ofstream(outside / "CANARY") << "canary";
    }

    // Loads a manifest with the scheme "bad" at `path` beside a good scheme "save".
    void loadWithBad(const std::string& path) {
        // The path is pasted into the JSON as it is, so it must not contain quotes or backslashes.
        // The good scheme comes second, which shows that a refused entry does not stop the ones
        // after it.
        loadManifestIn(bundle, R"({"schemes": [{"scheme": "bad", "mode": "rw", "path": ")" + path +
                                   R"("}, {"scheme": "save", "mode": "rw", "path": "save"}]})");
    }

    std::string canary() const { return engine::testing::readWhole(outside / "CANARY"); }

    // Must be declared first: members are initialized in the order of declaration, and the next
    // two are built from it.
    TempDir top;
    const fs::path bundle = top.path() / "bundle";
    const fs::path outside = top.path() / "outside";
};

}  // namespace

TEST_F(SchemeConfinement, DirectoriesOutsideTheBaseAreRefusedAndNeverMade) {
    const std::string home = platform::homeDirectory();
    // The machine may have a /tmp/x of its own, so its absence is checked only if it was absent at
    // the start.
    const bool tmpXExisted = fs::exists("/tmp/x");
    const std::string cases[] = {"../../../tmp/x",
                                 "a/../../../../tmp/x",
                                 "../outside/x",
                                 "a/../../outside/x",
                                 outside.string() + "/abs",
                                 "/tmp/x",
                                 "/etc/",
                                 "~/.ssh",
                                 "~/Documents/../escape",
                                 "/",
                                 "/*x*/",
                                 "save/../.."};
    const auto topBefore = listing(outside);
    const auto homeBefore = listing(home);
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        LogCapture log;
        loadWithBad(path);
        EXPECT_TRUE(log.contains("Files::loadManifest - refusing writeable scheme 'bad': its directory '" + path))
            << log.joined();
        // The refused scheme is missing from the table altogether, so the request below fails as
        // for an unknown scheme.
        EXPECT_EQ(table(), "engine:r save:rw=" + bundle.string() + "/save/");
        EXPECT_FALSE(Files::instance().getFile(URI("bad://CANARY")));
        // Listings compare names only; that the content outside is untouched is checked after the
        // loop.
        EXPECT_EQ(listing(outside), topBefore);
        EXPECT_EQ(listing(home), homeBefore);
        if (!tmpXExisted) {
            EXPECT_FALSE(fs::exists("/tmp/x"));
        }
    }
    EXPECT_EQ(canary(), "canary");
}

TEST_F(SchemeConfinement, SchemesWithoutANameOrDirectoryServeNothing) {
    LogCapture log;
    loadManifestIn(bundle, R"({"schemes": [{"scheme": "", "mode": "rw", "path": "x"},
                                         {"scheme": "nopath", "mode": "rw"}]})");
    EXPECT_TRUE(log.contains("Files::loadManifest - refusing a scheme without a name"));
    // Only the entry without a name is dropped. "nopath" stays in the table and is refused later,
    // when a file is requested.
    EXPECT_EQ(table(), "engine:r nopath:rw");
    EXPECT_FALSE(fs::exists(bundle / "x"));
    // Without a directory its files would land wherever the process happens to run.
    EXPECT_FALSE(Files::instance().getFile(URI("nopath://file")));
    EXPECT_TRUE(log.contains("Files::getFile - refusing 'nopath://file': its scheme has no directory"));
}

TEST_F(SchemeConfinement, SymlinkedSchemeDirectoryIsRefused) {
    // The link is in place before the load, so resolving the scheme's directory leads out of the
    // bundle and the entry is refused.
    fs::create_directory_symlink(outside, bundle / "save");
    LogCapture log;
    loadManifestIn(bundle, R"({"schemes": [{"scheme": "save", "mode": "rw", "path": "save"}]})");
    EXPECT_TRUE(log.contains("refusing writeable scheme 'save'")) << log.joined();
    EXPECT_EQ(table(), "engine:r");
    EXPECT_FALSE(Files::instance().getFile(URI("save://CANARY")));
    EXPECT_EQ(canary(), "canary");

    // A link that stays inside the base directory is followed.
    fs::remove(bundle / "save");
    fs::create_directories(bundle / "real");
    fs::create_directory_symlink(bundle / "real", bundle / "save");
    loadManifestIn(bundle, R"({"schemes": [{"scheme": "save", "mode": "rw", "path": "save"}]})");
    // The table holds the directory the link leads to, not the link's own name.
    EXPECT_EQ(table(), "engine:r save:rw=" + bundle.string() + "/real/");
}

TEST_F(SchemeConfinement, LinksInsideASchemeAreNotFollowedOut) {
    loadManifestIn(bundle, R"({"schemes": [{"scheme": "save", "mode": "rw", "path": "save"}]})");
    const fs::path save = bundle / "save";
    ASSERT_TRUE(fs::is_directory(save));
    // Three kinds of link: to a file outside, to a directory outside, and to a directory within
    // the scheme. Only the last may be used.
    fs::create_symlink(outside / "CANARY", save / "CANARY");
    fs::create_directory_symlink(outside, save / "out");
    fs::create_directories(save / "real");
    fs::create_directory_symlink(save / "real", save / "alias");
    const auto before = listing(outside);

    Files& f = Files::instance();
    LogCapture log;
    // The third URI names something that does not exist beyond the link. It is refused as well,
    // and nothing is created there on the way.
    for (const char* uri : {"save://CANARY", "save://out/CANARY", "save://out/new/file"}) {
        EXPECT_FALSE(f.getFile(URI(uri))) << uri;
    }
    EXPECT_EQ(log.count("a link leads out of the scheme's directory"), 3u) << log.joined();
    EXPECT_EQ(listing(outside), before);
    EXPECT_EQ(canary(), "canary");

    auto file = engine::WriteableFile::fastCastShared(f.getFile(URI("save://alias/kept")));
    ASSERT_TRUE(file);
    file->setData(std::string("inside"));
    file->flush();
    EXPECT_EQ(engine::testing::readWhole(save / "real/kept"), "inside");

    // The scheme's directory swapped for a link after the manifest was applied.
    fs::rename(save, bundle / "moved");
    fs::create_directory_symlink(outside, save);
    EXPECT_FALSE(f.getFile(URI("save://CANARY")));
    std::vector<std::shared_ptr<engine::File>> files;
    f.getFiles(files, "save", ".*");
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(canary(), "canary");
}

// A sibling whose name starts with the directory's ("bundle2" beside "bundle") is
// outside it, whether named directly, through ".." or through a link.
using ConfinementSiblings = SchemeConfinement;
TEST_F(ConfinementSiblings, ASiblingWithTheSamePrefixIsOutside) {
    const fs::path sibling = top.path() / "bundle2";
    const fs::path docsSibling = fs::path(platform::homeDirectory()) / "Documents2";
    fs::create_directories(sibling);
    fs::create_directories(docsSibling);
    fs::create_directories(bundle / "inner");
    fs::create_directory_symlink(sibling, bundle / "link2");
    // The directory is resolved before it is compared, so that a link in the temporary directory's
    // own path does not affect the rows.
    const std::string root = engine::resolvePath(bundle.string());
    // A plain comparison of leading characters would accept "bundle2" as part of "bundle"; the
    // next character has to end the component. The last two rows try the name with one character
    // more and one character fewer.
    const struct {
        std::string path;
        bool inside;
    } rows[] = {
        {bundle.string(), true},
        {(bundle / "inner").string(), true},
        {(bundle / "inner/../x").string(), true},
        {sibling.string(), false},
        {(sibling / "x").string(), false},
        {(bundle / "../bundle2/x").string(), false},
        {(bundle / "link2").string(), false},
        {(bundle / "link2/x").string(), false},
        {root + "2", false},
        {root.substr(0, root.size() - 1), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(engine::isInsideDirectory(root, row.path), row.inside) << row.path;
    }
    // As a manifest's scheme directories: beside the base, beside Documents, through a link.
    for (const std::string& path : {std::string("../bundle2/x"), std::string("link2/x"), std::string("link2"),
                                    std::string("~/Documents2/x"), docsSibling.string()}) {
        SCOPED_TRACE(path);
        LogCapture log;
        loadWithBad(path);
        EXPECT_TRUE(log.contains("refusing writeable scheme 'bad'")) << log.joined();
        EXPECT_EQ(table(), "engine:r save:rw=" + bundle.string() + "/save/");
    }
    // As a file of a scheme, through a link planted inside it.
    loadManifestIn(bundle, R"({"schemes": [{"scheme": "save", "mode": "rw", "path": "save"}]})");
    // The load has just created the "save" directory, so the link can be planted only now. It is
    // therefore found by the request, not by the manifest check.
    fs::create_directory_symlink(sibling, bundle / "save/out");
    LogCapture log;
    EXPECT_FALSE(Files::instance().getFile(URI("save://out/file")));
    EXPECT_TRUE(fs::is_empty(sibling));
    // Was made beside the real Documents directory in the home directory, so it has to be removed
    // explicitly.
    fs::remove_all(docsSibling);
}

// A scheme file's directory swapped for a link after getFile handed the file out:
// the write and the read go nowhere (they used to follow the link).
TEST_F(SchemeConfinement, SaveLinksPlantedAfterGetFileAreNotFollowed) {
    loadManifestIn(bundle, R"({"schemes": [{"scheme": "save", "mode": "rw", "path": "save"}]})");
    const fs::path save = bundle / "save";
    fs::create_directories(save / "slot");
    std::ofstream(save / "slot/game") << "mine";
    // Both objects are obtained while the directory is still genuine: one for a file that exists,
    // one for a file yet to be created. The swap afterwards leaves them with paths that now pass
    // through a link.
    auto file = engine::WriteableFile::fastCastShared(Files::instance().getFile(URI("save://slot/game")));
    auto fresh = engine::WriteableFile::fastCastShared(Files::instance().getFile(URI("save://slot/new")));
    ASSERT_TRUE(file && fresh);
    fs::rename(save / "slot", save / "real");
    fs::create_directory_symlink(outside, save / "slot");
    const auto before = listing(outside);
    LogCapture log;
    // The pointer was checked above, so the empty text means that the read was refused.
    EXPECT_EQ(text(file), "");
    file->setData(std::string("written"));
    file->appendData(std::string("more"));
    file->flush();
    fresh->setData(std::string("new"));
    fresh->flush();
    EXPECT_EQ(listing(outside), before);
    EXPECT_EQ(canary(), "canary");
    EXPECT_TRUE(log.contains("a link leads out of")) << log.joined();
    // The writes did not reach the renamed directory either: the objects go by path and do not
    // keep hold of the directory they were first found in.
    EXPECT_EQ(engine::testing::readWhole(save / "real/game"), "mine");
}

// A path of many components (a deep `require` name, a script's load of a deep URI)
// is resolved in one pass over its components, and refused once it is longer than
// any call could take. It used to walk each prefix again: quadratic in the depth.
TEST(PathDepth, TwentyThousandComponentsResolveOrAreRefusedInOnePass) {
    TempDir dir;
    fs::create_directories(dir.path() / "d");
    // Resolved once, so that the expected results below can be put together by simply adding to
    // it.
    const std::string base = engine::resolvePath(dir.str());
    // Three shapes with 20,000 components each: "/d/.." 10,000 times returns to the start, "/."
    // adds nothing, and "/a" keeps growing to 40,000 characters. All are very long as written, but
    // only the last is still long once resolved, so the length limit applies to the result.
    std::string upAndDown = base, deep = base, dots = base + "/d";
    for (int i = 0; i < 10000; ++i) upAndDown += "/d/..";
    for (int i = 0; i < 20000; ++i) deep += "/a";
    for (int i = 0; i < 20000; ++i) dots += "/.";
    upAndDown += "/x";
    EXPECT_EQ(engine::resolvePath(upAndDown), base + "/x");
    EXPECT_EQ(engine::resolvePath(dots), base + "/d");
    EXPECT_EQ(engine::resolvePath(deep), "") << "longer than the system's limit";
    // A path that cannot be resolved counts as outside.
    EXPECT_FALSE(engine::isInsideDirectory(base, deep));

    // A real tree of 1,000 levels, made relative to each level (its full path is long).
    std::string tree = base;
    for (int i = 0; i < 1000; ++i) tree += "/t";
    fs::create_directories(tree);
    // A link at the very bottom leads back to the top, so the short result shows that the link was
    // followed after 1,000 levels.
    fs::create_directory_symlink(base + "/d", tree + "/link");
    EXPECT_EQ(engine::resolvePath(tree + "/link/y"), base + "/d/y");
    EXPECT_EQ(engine::resolvePath(tree + "/y"), tree + "/y");
}

TEST_F(WriteableScheme, PathDepthADeepUriIsRefusedWithoutMakingAnything) {
    std::string deep;
    // Makes 40,000 characters of path, far more than the system accepts, so the request itself
    // fails and no object is handed out.
    for (int i = 0; i < 20000; ++i) deep += "a/";
    LogCapture log;
    EXPECT_FALSE(Files::instance().getFile(URI("documents", deep + "x")));
    EXPECT_TRUE(log.contains("its path is too long")) << log.joined();
    EXPECT_TRUE(fs::is_empty(docs.path()));
}

// Reading never makes a directory; only a write does. A failed load of a deep URI
// used to leave its 1,000 directories behind.
TEST_F(WriteableScheme, ReadCreatesNothingAndTheFirstWriteCreatesTheDirectories) {
    std::string deep;
    // Makes 2,000 characters, which is still a usable path, so getFile returns an object although
    // none of the directories exist.
    for (int i = 0; i < 1000; ++i) deep += "a/";
    auto file = engine::WriteableFile::fastCastShared(Files::instance().getFile(URI("documents", deep + "x.png")));
    ASSERT_TRUE(file);
    std::vector<uint8_t> bytes;
    file->getData(bytes);
    char buffer[4];
    EXPECT_EQ(file->read(0, buffer, sizeof buffer), 0u);
    EXPECT_EQ(file->getSize(), 0u);
    EXPECT_TRUE(bytes.empty());
    // A request for an existing file has to search the same deep path, and it must not create
    // anything either.
    EXPECT_FALSE(Files::instance().getFile(URI("documents", deep + "y.png"), false));
    EXPECT_TRUE(fs::is_empty(docs.path()));
    // Creates all 1,000 directories together with the file; the read below goes through a newly
    // requested object.
    file->setData(std::string("made"));
    file->flush();
    EXPECT_EQ(text(Files::instance().getFile(URI("documents", deep + "x.png"))), "made");
}

TEST_F(SchemeConfinement, SampleManifestLoadsAsBefore) {
    const std::string home = platform::homeDirectory();
    LogCapture log;
    engine::testing::useBundle(engine::testing::sampleBundleDir());
    Files::instance().loadManifest("manifest.json");
    EXPECT_FALSE(log.contains("refusing")) << log.joined();
    // The "documents" scheme lies outside the bundle but is accepted, because it is the Documents
    // directory itself. The home directory is resolved for the comparison, so a link in its path
    // does not matter.
    EXPECT_EQ(table(), "documents:rw=" + engine::resolvePath(home) + "/Documents/ engine:r lua:r:v sound:r texture:r");
}

// A URI whose scheme the manifest does not name: no file, no listing, no log line.
TEST(UnknownScheme, YieldsNoFileAndNoLog) {
    TempDir bundle;
    loadManifestText(bundle, R"({"schemes": [{"scheme": "save", "mode": "rw", "path": "save"},
                                            {"scheme": "texture", "mode": "r"}]})");
    LogCapture log;
    Files& f = Files::instance();
    // Scheme names are compared exactly: "Save" differs from "save" in case, "textures" only
    // begins with "texture", and the last URI has an empty scheme.
    for (const char* uri : {"nosuch://a.png", "Save://a", "textures://ui/a.png", "://a"}) {
        EXPECT_FALSE(f.getFile(URI(uri))) << uri;
        EXPECT_FALSE(f.getFile(URI(uri), false)) << uri;
    }
    std::vector<std::shared_ptr<engine::File>> files;
    f.getFiles(files, "nosuch", ".*");
    EXPECT_TRUE(files.empty());
    // An unknown scheme is an ordinary miss and stays silent, unlike a known scheme without a
    // directory, whose refusal is logged.
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

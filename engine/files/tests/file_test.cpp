/*
 * Exercises file objects built directly on disk paths, with no scheme table in between: read-only
 * asset files, writeable files and the function that reads a whole file under a size limit.
 * Content goes in through setData, appendData or clear and is read back through the same object,
 * through a second object on the same path, or straight from disk. Before written data is read by
 * other means, the writing object is flushed or destroyed. The rest covers paths that must be
 * refused or read as empty, such as FIFOs, devices, directories and hard links.
 */
#include "engine/files/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/tests/test_support.h"
#include "engine/files/whole_file.h"
#include "engine/foundation/testing/log_capture.h"

using engine::AssetFile;
using engine::URI;
using engine::WriteableFileImpl;
using engine::testing::TempDir;

namespace {

// The URI is only a label here: the disk path is joined from the directory and the name, and no
// directory is given to hold the file to.
std::shared_ptr<WriteableFileImpl> writeable(const TempDir& dir, const std::string& name) {
    return std::make_shared<WriteableFileImpl>(URI("documents", name), dir.str() + "/" + name);
}

std::string contentOf(engine::File& file) {
    std::string s;
    file.getData(s);
    return s;
}

}  // namespace

TEST(WriteableFile, MissingFileReadsEmptyUntilWrittenAndFlushed) {
    TempDir dir;
    auto file = writeable(dir, "save.txt");
    // Filled beforehand, so the test also shows that getData empties the vector when there is no
    // file to read.
    std::vector<uint8_t> bytes{1, 2, 3};
    file->getData(bytes);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(file->getSize(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "save.txt")) << "reading must not create the file";

    file->setData(std::string("hello"));
    // The second object opens the path on its own, so the bytes have to leave the first object's
    // hands before it reads.
    file->flush();
    auto other = writeable(dir, "save.txt");
    EXPECT_EQ(contentOf(*other), "hello");
    // Two reads of one object both give the whole content.
    EXPECT_EQ(contentOf(*other), "hello");
    EXPECT_EQ(other->getSize(), 5u);
    EXPECT_EQ(file->getPath(), dir.str() + "/save.txt");
    EXPECT_EQ(file->getURI().toString(), "documents://save.txt");
}

TEST(WriteableFile, SetDataReplacesAndEmptySetDataKeeps) {
    TempDir dir;
    auto file = writeable(dir, "a.bin");
    // The first content is 21 bytes and the second 3, so a tail of the old text would show if
    // setData did not cut the file down.
    file->setData(std::string("first, longer content"));
    file->setData(std::vector<uint8_t>{'s', 'e', 'c'});
    EXPECT_EQ(contentOf(*file), "sec");
    // Empty input is ignored by both overloads and does not empty the file; clear is the call for
    // that.
    file->setData(std::string());
    file->setData(std::vector<uint8_t>());
    EXPECT_EQ(contentOf(*file), "sec");
    file.reset();  // closing writes out
    EXPECT_EQ(engine::testing::readWhole(dir.path() / "a.bin"), "sec");
}

TEST(WriteableFile, AppendAfterSetDataAndClear) {
    TempDir dir;
    auto file = writeable(dir, "log.txt");
    file->setData(std::string("ab"));
    file->appendData(std::string("cd"));
    file->appendData(std::vector<uint8_t>{'e'});
    // The length decides, not the terminator: two of the three characters are taken, so "h" is
    // missing from the result. The null pointer on the next line adds nothing, although a length
    // of 4 comes with it.
    file->appendData("fgh", 2);
    file->appendData(nullptr, 4);
    EXPECT_EQ(contentOf(*file), "abcdefg");

    file->clear();
    EXPECT_EQ(file->getSize(), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "log.txt"));

    // The object may be made before its directory exists. The directory is there by the time clear
    // runs, and clear then creates the file, empty.
    auto fresh = writeable(dir, "new/never.txt");
    std::filesystem::create_directories(dir.path() / "new");
    fresh->clear();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "new/never.txt"));
    EXPECT_EQ(fresh->getSize(), 0u);
}

TEST(WriteableFile, ReadRanges) {
    TempDir dir;
    auto file = writeable(dir, "r.txt");
    file->setData(std::string("0123456789"));
    char buf[8] = {};
    EXPECT_EQ(file->read(3, buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "3456");
    // Ten bytes are stored, so a read of 8 from offset 8 is cut to the 2 that remain. An offset
    // past the end, a length of zero and a null buffer each give 0.
    EXPECT_EQ(file->read(8, buf, 8), 2u);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_EQ(file->read(100, buf, 8), 0u);
    EXPECT_EQ(file->read(0, buf, 0), 0u);
    EXPECT_EQ(file->read(0, nullptr, 4), 0u);
}

TEST(WriteableFile, FailedWritesAreLogged) {
    TempDir dir;
    // A regular file where a directory should be: no open can succeed, even as root.
    dir.write("plain", "x");
    auto file = std::make_shared<WriteableFileImpl>(URI("documents", "plain/x"), dir.str() + "/plain/x");
    engine::testing::LogCapture log;
    file->setData(std::string("x"));
    file->appendData(std::string("y"));
    file->clear();
    EXPECT_TRUE(log.contains("WriteableFileImpl::setData - unable to set w+ mode")) << log.joined();
    EXPECT_TRUE(log.contains("WriteableFileImpl::appendData - unable to set a+ mode")) << log.joined();
    EXPECT_EQ(file->getSize(), 0u);
}

TEST(AssetFile, ReadsWholeAndRanges) {
    TempDir dir;
    std::string path = dir.write("db/a.txt", "asset bytes");
    // The URI and the disk path are independent: the object is named ui/a.txt while its bytes come
    // from db/a.txt.
    AssetFile file("texture", "ui/a.txt", path);
    EXPECT_EQ(file.getURI().toString(), "texture://ui/a.txt");
    EXPECT_EQ(file.getPath(), path);
    EXPECT_EQ(file.getSize(), 11u);
    std::vector<uint8_t> bytes;
    file.getData(bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "asset bytes");
    EXPECT_EQ(contentOf(file), "asset bytes");
    char buf[5];
    // The text has 11 bytes, so offset 6 with length 5 reaches exactly to the end, and offset 11
    // finds nothing left.
    EXPECT_EQ(file.read(6, buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "bytes");
    EXPECT_EQ(file.read(11, buf, 5), 0u);
}

// Paths that are not regular files read as empty, without blocking on a FIFO or
// reading forever from a device.
TEST(FileObjects, NonRegularPathsReadEmpty) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "adir");
    std::string fifo = dir.str() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    dir.write("empty", "");
    // The empty regular file is the ordinary case among these: the others have to look just like
    // it to a reader.
    const std::string paths[] = {dir.str() + "/adir", fifo, "/dev/zero", dir.str() + "/missing", dir.str() + "/empty"};
    for (const auto& path : paths) {
        AssetFile asset(URI("t", "x"), path);
        EXPECT_EQ(asset.getSize(), 0u) << path;
        EXPECT_EQ(contentOf(asset), "") << path;
        char c;
        EXPECT_EQ(asset.read(0, &c, 1), 0u) << path;

        WriteableFileImpl file(URI("documents", "x"), path);
        EXPECT_EQ(file.getSize(), 0u) << path;
        EXPECT_EQ(contentOf(file), "") << path;
        EXPECT_EQ(file.read(0, &c, 1), 0u) << path;
    }
    // Writing to a FIFO is refused rather than blocking for a reader.
    WriteableFileImpl file(URI("documents", "fifo"), fifo);
    engine::testing::LogCapture log;
    file.appendData(std::string("x"));
    EXPECT_TRUE(log.contains("unable to set a+ mode"));
}

// A writeable file is written where it lies: a hard link there to a file elsewhere
// or another user's file is refused with a line naming it, and the other file keeps
// its bytes, whether the file is held to its scheme's directory or not.
TEST(InPlaceFiles, AWriteableFileOnlyEverWritesThePlayersOwnFile) {
    TempDir dir;
    const std::string target = dir.write("elsewhere", "outside");
    std::filesystem::create_directories(dir.path() / "scheme");
    const std::string path = dir.str() + "/scheme/notes";
    std::filesystem::create_hard_link(target, path);
    // The two objects differ only in the third argument, the directory the second one is held to.
    const std::shared_ptr<WriteableFileImpl> files[] = {
        std::make_shared<WriteableFileImpl>(URI("documents", "notes"), path),
        std::make_shared<WriteableFileImpl>(URI("documents", "notes"), path, dir.str() + "/scheme"),
    };
    for (const auto& file : files) {
        engine::testing::LogCapture log;
        file->setData(std::string("new"));
        file->appendData(std::string("more"));
        file->clear();
        // One line for each of setData, appendData and clear. The capture is renewed for each
        // object, so the count does not add up over the loop.
        EXPECT_EQ(log.count("WriteableFileImpl - refusing '" + path +
                            "' has 2 links (its bytes are shared with a name elsewhere)"),
                  3u)
            << log.joined();
        EXPECT_EQ(engine::testing::readWhole(target), "outside");
    }
    // Its own file is written.
    std::filesystem::remove(path);
    // With the shared name removed, the write creates a new file that has a single link, and the
    // former target is no longer reachable through it.
    files[1]->setData(std::string("new"));
    files[1]->flush();
    EXPECT_EQ(engine::testing::readWhole(path), "new");
    EXPECT_EQ(engine::testing::readWhole(target), "outside");
}

TEST(FileObjects, ClassTree) {
    engine::casting::class_info_metadata::instance();
    TempDir dir;
    auto file = writeable(dir, "x");
    std::shared_ptr<engine::File> base = file;
    EXPECT_TRUE(engine::WriteableFile::fastCastShared(base));
    EXPECT_TRUE(engine::LocalFile::fastCast(base.get()));
    // The path need not exist, since the casts depend on the object's class alone. An asset file
    // is a local file but not a writeable one.
    std::shared_ptr<engine::File> asset = std::make_shared<AssetFile>(URI("a", "b"), "/nonexistent");
    EXPECT_FALSE(engine::WriteableFile::fastCast(asset.get()));
    EXPECT_TRUE(engine::LocalFile::fastCast(asset.get()));
    EXPECT_STREQ(asset->getClassInfo().name, "engine::AssetFile");
}

// Only a regular file is read whole, and never past its limit: a directory, a FIFO
// (whose open would block) and a device that never ends (also through a link) are
// refused at once with a line naming them, as is a file larger than its kind allows.
TEST(WholeFileReads, OnlyRegularFilesWithinTheLimitAreRead) {
    TempDir dir;
    const std::string d = dir.str();
    std::filesystem::create_directory(d + "/sub");
    ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", d + "/zero_link");
    dir.write("ten", "0123456789");
    dir.write("empty", "");
    // The limit is inclusive: the ten-byte file is read at a limit of 10 and refused at 9, with
    // both numbers in the message.
    const struct {
        std::string path;
        size_t limit;
        const char* error;  // null: read
        // Compared only for rows that are read and do not lie below /proc; in the other rows the 0
        // is not looked at.
        size_t size;
    } rows[] = {
        {d + "/ten", 10, nullptr, 10},
        {d + "/ten", 1000, nullptr, 10},
        {d + "/empty", 10, nullptr, 0},
        {d + "/ten", 9, ": 10 bytes, over the limit of 9 bytes", 0},
        {d + "/sub", 1000, ": is a directory", 0},
        {d + "/fifo", 1000, ": is not a regular file", 0},
        {"/dev/zero", 1000, ": is not a regular file", 0},
        {d + "/zero_link", 1000, ": is not a regular file", 0},
        {d + "/missing", 1000, ": cannot be read (No such file or directory)", 0},
        // Kernel files report no size; the limit holds while reading.
        {"/proc/self/status", 1 << 20, nullptr, 0},
        {"/proc/self/status", 16, ": over the limit of 16 bytes", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path + " limit " + std::to_string(row.limit));
        // Starts with old text so that a refusal is seen to clear the output, not merely to leave
        // it alone.
        std::string text = "stale", error;
        const bool read = engine::readWholeFile(row.path, row.limit, text, error);
        EXPECT_EQ(read, row.error == nullptr) << error;
        if (row.error) {
            // The message is compared whole: the path as it was passed in, followed by the reason.
            // A link is therefore reported by its own name, not by its target's.
            EXPECT_EQ(error, row.path + row.error);
            EXPECT_TRUE(text.empty());
        } else if (row.path.rfind("/proc", 0) == 0) {
            // The length of this file is not fixed, so a known label in its text stands as proof
            // that it was read.
            EXPECT_NE(text.find("Name:"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.size(), row.size);
        }
    }
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(engine::readWholeFile(d + "/ten", 10, bytes, error)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
}

/*
 * Checks MD5 over raw buffers, vectors and file objects, then the two uses made of it: checking
 * bundle files by name, and refusing scripts whose bytes differ from a digest table. The bundle
 * tests work on a temporary copy of the sample bundle, because they damage files in it. For the
 * last test the bundle is set first, then the database is mounted and the manifest loaded, and
 * only then are the digests handed over and files requested.
 */
#include "engine/files/digests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/files/dedaro.h"
#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/files/tests/test_support.h"
#include "engine/foundation/testing/log_capture.h"

using engine::URI;
using engine::testing::TempDir;
namespace fs = std::filesystem;

TEST(Md5, KnownDigests) {
    // The test suite of the MD5 definition.
    struct {
        const char* input;
        const char* hex;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& row : rows) {
        std::string s = row.input;
        EXPECT_EQ(engine::toHex(engine::md5(s.data(), s.size())), row.hex) << row.input;
        EXPECT_EQ(engine::toHex(engine::md5(std::vector<uint8_t>(s.begin(), s.end()))), row.hex);
    }
    // A null pointer is accepted when the length is zero and hashes as empty input.
    EXPECT_EQ(engine::toHex(engine::md5(nullptr, 0)), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, OfFiles) {
    TempDir dir;
    auto file = std::make_shared<engine::AssetFile>(URI("t", "abc"), dir.write("abc", "abc"));
    EXPECT_EQ(engine::toHex(engine::md5(file)), "900150983cd24fb0d6963f7d28e17f72");
    // A file that cannot be read yields no bytes, so its digest equals that of an empty file, as
    // does the digest of a null file pointer below. A digest alone therefore cannot tell a missing
    // file from an empty one.
    auto missing = std::make_shared<engine::AssetFile>(URI("t", "x"), dir.str() + "/missing");
    EXPECT_EQ(engine::toHex(engine::md5(missing)), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(engine::toHex(engine::md5(std::shared_ptr<engine::File>())), "d41d8cd98f00b204e9800998ecf8427e");
}

// The digests are made from this build's sample bundle, so its bundle files pass and
// any change fails.
TEST(BundleDigests, VerifyBundleFile) {
    TempDir bundle;
    const std::string sample = engine::testing::sampleBundleDir();
    for (const char* name : {"manifest.json", "thirdparty.json"}) {
        fs::copy_file(sample + "/" + name, bundle.path() / name);
    }
    engine::testing::useBundle(bundle.str());
    EXPECT_TRUE(verifyBundleFile("manifest.json"));
    EXPECT_TRUE(verifyBundleFile("thirdparty.json"));
    EXPECT_FALSE(verifyBundleFile("other.json"));
    EXPECT_FALSE(verifyBundleFile(""));
    EXPECT_FALSE(verifyBundleFile("../bundle/manifest.json"));

    std::string text = engine::testing::readWhole(bundle.path() / "manifest.json");
    // Flipping the lowest bit of the middle byte keeps the length the same, so only a comparison
    // of the content can notice it.
    text[text.size() / 2] ^= 1;
    bundle.write("manifest.json", text);
    EXPECT_FALSE(verifyBundleFile("manifest.json"));
    fs::remove(bundle.path() / "thirdparty.json");
    EXPECT_FALSE(verifyBundleFile("thirdparty.json"));
}

TEST(BundleDigests, ScriptTableHoldsTheBundledScripts) {
    auto table = makeScriptDigestTable();
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->count(URI("lua://engine.luc")));
    EXPECT_TRUE(table->count(URI("lua://shared/class.luc")));
    // The keys are whole URIs, so each one must carry the scheme and the extension that a request
    // will use.
    for (const auto& [uri, digest] : *table) {
        EXPECT_EQ(uri.scheme, "lua");
        EXPECT_EQ(uri.getExtension(), "luc") << uri.path;
    }
    // The smoke program's script is in the bundle, but not a script of the game: the
    // program installs its digest itself.
    EXPECT_FALSE(table->count(URI("lua://smoke/device_report.luc")));
}

// The sample bundle's scripts pass the check as shipped; one flipped byte makes a
// script read as not found.
TEST(BundleDigests, FlippedScriptOfTheSampleBundleIsRefused) {
    TempDir bundle;
    fs::copy(engine::testing::sampleBundleDir(), bundle.path(), fs::copy_options::recursive);
    engine::testing::useBundle(bundle.str());
    engine::Dedaro& d = engine::Dedaro::get();
    d.initialize(engine::Dedaro::English, engine::Dedaro::English, engine::Dedaro::UnitedStates,
                 std::make_shared<engine::TypeResolver>(std::vector<std::string>{"iphone"}));
    ASSERT_TRUE(d.mount(engine::DirectoryDedaroDb::create("engine_sd.dedarodb")));
    ASSERT_TRUE(verifyBundleFile("manifest.json"));
    engine::Files& files = engine::Files::instance();
    files.loadManifest("manifest.json");
    files.setDigests(makeScriptDigestTable());

    auto good = files.getFile(URI("lua://shared/class.luc"));
    ASSERT_TRUE(good);
    // An untouched script is served first, which shows that the refusal further down comes from
    // the flipped byte and not from the setup.
    EXPECT_GT(good->getSize(), 0u);

    fs::path script = bundle.path() / "engine_sd.dedarodb/assets/lua/engine.luc";
    std::string bytes = engine::testing::readWhole(script);
    ASSERT_FALSE(bytes.empty());
    // XOR with 1 always changes the byte, and the size stays the same.
    bytes[bytes.size() - 1] ^= 0x01;
    bundle.write("engine_sd.dedarodb/assets/lua/engine.luc", bytes);
    // Captured only from here, so the line found belongs to the request for the damaged script.
    engine::testing::LogCapture log;
    EXPECT_FALSE(files.getFile(URI("lua://engine.luc")));
    EXPECT_TRUE(log.contains("Files::getFile - lua://engine.luc failed hash check")) << log.joined();
}

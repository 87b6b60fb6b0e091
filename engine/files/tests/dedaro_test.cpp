/*
 * Checks how databases of localized assets are read, mounted in the one registry that
 * Dedaro::get() returns, and searched there. Helpers build a small manifest message or load a
 * fixture directory, DirectoryDedaroDb::create turns it into a database, initialize gives the
 * registry its languages and resolver, and mount makes the database's files, strings and styles
 * findable. The order matters: mount fails before initialize, and a second initialize changes
 * nothing, so a test that initializes the registry counts on finding it untouched. Where a log
 * line is checked, the LogCapture is opened before the call that writes it.
 */
#include "engine/files/dedaro.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/file.h"
#include "engine/files/tests/test_support.h"
#include "engine/foundation/testing/log_capture.h"
#include "proto/dedaro.pb.h"

using engine::Dedaro;
using engine::DirectoryDedaroDb;
using engine::TypeResolver;
using engine::URI;
using engine::testing::LogCapture;
using engine::testing::TempDir;
namespace pb = engine::serialization::protobuf::dedaro;

namespace {

// A null file and an empty one both give "", so a test that must tell a miss from a file without
// bytes checks the pointer as well.
std::string text(const std::shared_ptr<engine::File>& file) {
    std::string s;
    if (file) file->getData(s);
    return s;
}

// Keeps only the low byte of each code point, which is enough for the ASCII texts compared here; a
// wider character would come out wrong. "(none)" keeps a missing string apart from an empty one.
std::string utf32(std::optional<engine::CodePoints> cps) {
    std::string out;
    if (!cps) return "(none)";
    for (uint32_t c : *cps) out.push_back(static_cast<char>(c));
    return out;
}

// The order of `types` carries meaning: where an asset has several variants, the type later in the
// list is preferred.
std::shared_ptr<TypeResolver> resolver(std::vector<std::string> types) {
    return std::make_shared<TypeResolver>(std::move(types));
}

// EXPECT_TRUE does not stop the test, so a fixture that fails to load comes back as null, and the
// caller has to cope with it.
std::shared_ptr<DirectoryDedaroDb> fixture(const std::string& name) {
    auto db = DirectoryDedaroDb::create(engine::testing::fixtureDir() + "/" + name + ".dedarodb");
    EXPECT_TRUE(db) << name;
    return db;
}

// Registry with main language French, fallback English, preferring widescreen_high
// over retina, and the two fixture databases mounted older first.
void mountFixtures(std::vector<std::string> types = {"retina", "widescreen_high"}) {
    Dedaro& d = Dedaro::get();
    d.initialize(Dedaro::French, Dedaro::English, Dedaro::France, resolver(std::move(types)));
    // The mount order is part of the fixture: the database mounted last is asked first, so "newer"
    // shadows "older". An ASSERT that fails here leaves only this helper, and the calling test
    // runs on.
    ASSERT_TRUE(d.mount(fixture("older")));
    ASSERT_TRUE(d.mount(fixture("newer")));
}

// A database directory holding `message` as its manifest.db.
std::string writeDb(const TempDir& dir, const std::string& name, const pb::DedaroDb& message) {
    // Returns the database's directory, not the manifest inside it, since the directory is what
    // create takes. Asset files go beside the manifest, under the same "<name>.dedarodb".
    std::string path = dir.str() + "/" + name + ".dedarodb";
    engine::testing::writeMessage(path + "/manifest.db", message);
    return path;
}

// A database message of the type "retina" and the language "en".
pb::DedaroDb retinaEnglishDb() {
    pb::DedaroDb db;
    db.add_types("retina");
    db.add_languages("en");
    return db;
}

// Adds an asset with neither type nor language, which makes it untyped; a caller who wants a
// variant sets both on the returned pointer. That pointer belongs to `db` and must not outlive it.
pb::DedaroAsset* addAsset(pb::DedaroDb& db, const std::string& scheme, const std::string& path,
                          const std::string& file) {
    pb::DedaroScheme* s = nullptr;
    // Reuses a scheme already in the message, so that several assets added under one name land in
    // a single scheme entry.
    for (auto& existing : *db.mutable_schemes()) {
        if (existing.name() == scheme) s = &existing;
    }
    if (!s) {
        s = db.add_schemes();
        s->set_name(scheme);
    }
    auto* a = s->add_assets();
    a->set_path(path);
    a->set_file(file);
    return a;
}

}  // namespace

TEST(DedaroCodes, LanguagesAndCountries) {
    // Language codes match by exact case ("EN" is none), and a region or script is taken only
    // where it is known: both "zh-Hans" and "zh-Hant" give 8 and "pt-PT" gives 9, but "pt-BR"
    // gives none rather than falling back to "pt".
    struct {
        const char* text;
        int language;  // -1: none
    } languages[] = {{"ar", 0},    {"de", 1},  {"en", 2},     {"fr", 3}, {"ja", 4},      {"it", 5},
                     {"ko", 6},    {"es", 7},  {"zh", 8},     {"pt", 9}, {"zh-Hans", 8}, {"zh-Hant", 8},
                     {"pt-PT", 9}, {"EN", -1}, {"pt-BR", -1}, {"", -1},  {"e", -1}};
    for (const auto& row : languages) {
        auto parsed = Dedaro::parseLanguage(row.text);
        if (row.language < 0) {
            EXPECT_FALSE(parsed) << row.text;
        } else {
            ASSERT_TRUE(parsed) << row.text;
            EXPECT_EQ(*parsed, row.language) << row.text;
        }
    }
    EXPECT_STREQ(Dedaro::languageCode(Dedaro::Japanese), "ja");
    // The languages run from 0 to 9, so 10 and -1 lie just outside each end. EXPECT_STREQ tells a
    // null pointer from "", so this also holds languageCode to returning a real, empty string.
    EXPECT_STREQ(Dedaro::languageCode(static_cast<Dedaro::Language>(10)), "");
    EXPECT_STREQ(Dedaro::languageCode(static_cast<Dedaro::Language>(-1)), "");

    // Unlike a language, a country always parses: whatever is not recognized becomes 10, the
    // United States. Codes are taken in all upper or all lower case, while mixed case is not
    // recognized, so "Jp" gives 10 where "jp" and "JP" give 3.
    struct {
        const char* text;
        int country;
    } countries[] = {{"DE", 0},  {"de", 0},  {"es", 1},  {"FR", 2}, {"jp", 3}, {"JP", 3},
                     {"it", 4},  {"KR", 5},  {"mx", 6},  {"GB", 7}, {"br", 8}, {"PT", 9},
                     {"us", 10}, {"Jp", 10}, {"jP", 10}, {"", 10},  {"XX", 10}};
    for (const auto& row : countries) EXPECT_EQ(Dedaro::parseCountry(row.text), row.country) << row.text;
    // Every code reads back as its country.
    for (int c = Dedaro::Germany; c <= Dedaro::UnitedStates; ++c)
        EXPECT_EQ(Dedaro::parseCountry(Dedaro::countryCode(static_cast<Dedaro::Country>(c))), c);
    // The loop above cannot prove this one: any unknown text parses as the United States, so a
    // wrong code for it would still read back as 10.
    EXPECT_STREQ(Dedaro::countryCode(Dedaro::UnitedStates), "US");
    EXPECT_STREQ(Dedaro::countryCode(static_cast<Dedaro::Country>(11)), "");
}

TEST(TypeResolverTest, AcceptsExactNamesOnly) {
    TypeResolver r({"retina", "widescreen_high"});
    EXPECT_TRUE(r.accepts("retina"));
    EXPECT_TRUE(r.accepts("widescreen_high"));
    EXPECT_FALSE(r.accepts("Retina"));
    EXPECT_FALSE(r.accepts("iphone"));
    // A resolver without types refuses even the empty name, so an asset with no type cannot slip
    // through as a match.
    EXPECT_FALSE(TypeResolver({}).accepts(""));
}

TEST(DedaroRegistry, InitializeOnceAndLogsTheResolver) {
    LogCapture log;
    Dedaro& d = Dedaro::get();
    d.initialize(Dedaro::German, Dedaro::English, Dedaro::Germany, resolver({"iphone"}));
    // Differs from the first call in main language, fallback, country and resolver, so that
    // anything the second call changed would show in the checks below.
    d.initialize(Dedaro::French, Dedaro::French, Dedaro::France, resolver({"ipad"}));
    EXPECT_EQ(d.getMainLanguage(), Dedaro::German);
    EXPECT_EQ(d.getCountry(), Dedaro::Germany);
    EXPECT_EQ(log.count("Dedaro: Initialized"), 1u);
    EXPECT_TRUE(
        log.contains("Dedaro: Initialized, using main language 'de', fallback language 'en', and resolver "
                     "'engine::TypeResolver'"))
        << log.joined();
}

TEST(DedaroRegistry, LookupsBeforeInitializeAreEmpty) {
    Dedaro& d = Dedaro::get();
    EXPECT_FALSE(d.getFile(URI("engine://shared.txt")));
    std::vector<std::shared_ptr<engine::File>> files;
    d.findURIs(files, "engine", ".*");
    EXPECT_TRUE(files.empty());
    EXPECT_FALSE(d.getLocalizedString("greeting"));
    EXPECT_FALSE(d.getTextStyle("title").found);
    LogCapture log;
    // The database itself loads well, so the refusal comes from the registry, which has no
    // languages or resolver yet. The log names the database by its directory's last name, not its
    // full path.
    EXPECT_FALSE(d.mount(fixture("older")));
    EXPECT_TRUE(log.contains("Dedaro::mount - Unable to mount 'older.dedarodb'")) << log.joined();
}

TEST(DedaroRegistry, MountRulesAndLogs) {
    Dedaro& d = Dedaro::get();
    d.initialize(Dedaro::English, Dedaro::English, Dedaro::UnitedStates, resolver({"retina"}));
    LogCapture log;
    EXPECT_FALSE(d.mount(nullptr));
    EXPECT_TRUE(log.contains("NULL pointer passed into Dedaro::mount"));
    auto db = fixture("older");
    EXPECT_TRUE(d.mount(db));
    EXPECT_TRUE(log.contains("Dedaro::mount - Succesfully mounted 'older.dedarodb'")) << log.joined();
    // Taken after the first mount, when the keys have been made; the last check compares against
    // it to show that refused mounts add none.
    size_t keys = db->getKeyCount();
    EXPECT_FALSE(d.mount(db));
    EXPECT_TRUE(log.contains("Dedaro::mount - WARNING - Trying to load Dedaro DB 'older.dedarodb' twice"));
    EXPECT_EQ(d.getMounted().size(), 1u);
    // The database itself refuses a second mount and keys nothing more.
    EXPECT_FALSE(db->mount(d));
    EXPECT_EQ(db->getKeyCount(), keys);
}

// A newer database's fallback-language file beats an older one's main-language file,
// while strings look up the main language across every database first.
TEST(DedaroRegistry, LanguageAsymmetryBetweenFilesAndStrings) {
    mountFixtures();
    Dedaro& d = Dedaro::get();
    EXPECT_EQ(text(d.getFile(URI("texture://logo.atlas"))), "newer en logo");
    EXPECT_EQ(utf32(d.getLocalizedString("greeting")), "Bonjour (older)");
    // Neither database gives a French text for this name, so the lookup goes on to English, the
    // fallback, and finds it in the older one.
    EXPECT_EQ(utf32(d.getLocalizedString("farewell")), "Bye (older)");
    EXPECT_EQ(utf32(d.getLocalizedString("missing")), "(none)");
}

TEST(DedaroRegistry, VariantPreference) {
    mountFixtures();
    Dedaro& d = Dedaro::get();
    // Both types have a variant of this path, and widescreen_high wins because it stands last in
    // the resolver's list. The next check shows that the less preferred type still serves when it
    // is the only one.
    EXPECT_EQ(text(d.getFile(URI("texture://icons/both.txt"))), "older widescreen_high both");
    EXPECT_EQ(text(d.getFile(URI("texture://icons/retina_only.txt"))), "older retina only");
    EXPECT_FALSE(d.getFile(URI("texture://icons/ipad_only.txt"))) << "a type the resolver does not take";
    // Untyped assets: the newer database shadows the older.
    EXPECT_EQ(text(d.getFile(URI("engine://shared.txt"))), "newer shared");
    EXPECT_EQ(text(d.getFile(URI("engine://dir/nested.txt"))), "older nested");
    EXPECT_FALSE(d.getFile(URI("engine://nothing.txt")));
    EXPECT_FALSE(d.getFile(URI("texture://shared.txt"))) << "schemes are separate";
}

TEST(DedaroRegistry, ReversedPreferenceTakesTheOtherVariant) {
    // The same two types the other way round: retina is now last and so preferred, which shows
    // that the list's order decides and not the names or the order in the manifest.
    mountFixtures({"widescreen_high", "retina"});
    EXPECT_EQ(text(Dedaro::get().getFile(URI("texture://icons/both.txt"))), "older retina both");
}

TEST(DedaroRegistry, EmptyResolverFindsNothing) {
    // An untyped asset is keyed once for each type the resolver accepts, so with no accepted types
    // even assets that name no type cannot be reached.
    mountFixtures({});
    EXPECT_FALSE(Dedaro::get().getFile(URI("engine://shared.txt")));
}

TEST(DedaroRegistry, FindURIsIsSortedAndSkipsRefusedVariants) {
    mountFixtures();
    Dedaro& d = Dedaro::get();
    std::vector<std::shared_ptr<engine::File>> files;
    d.findURIs(files, "engine", ".*\\.txt");
    std::vector<std::string> got;
    for (const auto& f : files) got.push_back(f->getURI().path + "=" + text(f));
    // Both databases hold shared.txt, yet it is listed once, with the newer one's bytes: a listing
    // shadows as getFile does. The order is by path, whichever database a file comes from.
    EXPECT_EQ(got, (std::vector<std::string>{"dir/nested.txt=older nested", "only_newer.txt=newer only",
                                             "shared.txt=newer shared"}));

    files.clear();
    d.findURIs(files, "texture", "icons/.*");
    got.clear();
    for (const auto& f : files) got.push_back(f->getURI().path);
    // icons/ipad_only.txt matches the pattern but is left out, since its type is not accepted, and
    // icons/both.txt appears once despite its two variants.
    EXPECT_EQ(got, (std::vector<std::string>{"icons/both.txt", "icons/retina_only.txt"}));

    // The whole path must match.
    files.clear();
    d.findURIs(files, "engine", "shared");
    EXPECT_TRUE(files.empty());

    // A pattern that does not compile is logged and finds nothing; no exception reaches the
    // caller.
    LogCapture log;
    d.findURIs(files, "engine", "(unclosed");
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(log.contains("Dedaro::findURIs - error compiling regex: '(unclosed'")) << log.joined();
}

TEST(DedaroRegistry, TextStylesMergeOverDatabases) {
    mountFixtures();
    Dedaro& d = Dedaro::get();
    engine::DedaroTextStyle style = d.getTextStyle("title");
    ASSERT_TRUE(style.found);
    // Newer (English, the fallback) defines it too, and is asked first.
    EXPECT_EQ(style.font, "engine://newer.ttf");
    EXPECT_FLOAT_EQ(style.size, 20.0f);
    EXPECT_FALSE(style.field4Flag);
    ASSERT_TRUE(style.field6Value);
    EXPECT_FLOAT_EQ(*style.field6Value, 1.5f);
    EXPECT_TRUE(style.field7Flag);
    // Builds a string by narrowing each character, which compares correctly only because the
    // fixture's characters are ASCII.
    EXPECT_EQ(std::string(style.characters.begin(), style.characters.end()), "xyz");
    EXPECT_EQ(std::string(style.languageCharacters.begin(), style.languageCharacters.end()), "abc");

    EXPECT_FALSE(d.getTextStyle("fontless").found) << "a style without a font is unusable";
    EXPECT_FALSE(d.getTextStyle("nope").found);
}

TEST(DedaroDbTest, UnsupportedLanguageIsSkippedWithALog) {
    // Opened before the fixture is loaded, because the language is refused while the database is
    // created, not when a string is looked up. The other languages still load, as the French
    // greeting shows without any mount.
    LogCapture log;
    auto db = fixture("older");
    ASSERT_TRUE(db);
    EXPECT_TRUE(log.contains("DedaroDb::initializeStrings - ERROR - xx is not a supported language")) << log.joined();
    EXPECT_EQ(utf32(db->getLocalizedString("greeting", Dedaro::French)), "Bonjour (older)");
}

TEST(DedaroDbTest, StyleDefaultsAndEmptyViews) {
    TempDir dir;
    pb::DedaroDb m;
    auto* ls = m.add_strings();
    ls->set_language("en");
    // Only the name and the font are set, so every other value checked below is a default: size
    // 14, field4Flag true, field7Flag false, no field6Value and no characters.
    auto* st = ls->add_styles();
    st->set_name("plain");
    st->set_font("engine://f.ttf");
    auto db = DirectoryDedaroDb::create(writeDb(dir, "s", m));
    ASSERT_TRUE(db);
    auto style = db->getTextStyle("plain", Dedaro::English);
    ASSERT_TRUE(style.found);
    EXPECT_FLOAT_EQ(style.size, 14.0f);
    EXPECT_TRUE(style.field4Flag);
    EXPECT_FALSE(style.field7Flag);
    EXPECT_FALSE(style.field6Value);
    EXPECT_TRUE(style.characters.empty());
    EXPECT_TRUE(style.languageCharacters.empty());
    // The database answers for exactly the language asked. Falling back to another language is the
    // registry's work, so the English style is not offered here.
    EXPECT_FALSE(db->getTextStyle("plain", Dedaro::French).found);
}

TEST(DedaroDbTest, KeysUntypedAssetsUnderEveryAcceptedTypeAndListedLanguage) {
    TempDir dir;
    pb::DedaroDb m;
    for (const char* t : {"iphone", "retina", "ipad"}) m.add_types(t);
    for (const char* l : {"en", "de"}) m.add_languages(l);
    addAsset(m, "engine", "a.txt", "a.txt");
    auto* half = addAsset(m, "engine", "b.txt", "b.txt");
    half->set_type("ipad");  // a type without a language counts as untyped
    // Only a.txt is written to disk. b.txt is still found below, because a lookup goes by the
    // manifest's keys and does not ask whether the file exists.
    dir.write("db.dedarodb/a.txt", "A");
    auto db = DirectoryDedaroDb::create(writeDb(dir, "db", m));
    ASSERT_TRUE(db);
    Dedaro::get().initialize(Dedaro::English, Dedaro::English, Dedaro::UnitedStates, resolver({"iphone", "retina"}));
    ASSERT_TRUE(Dedaro::get().mount(db));
    // Two assets, times the two types that are both listed and accepted (iphone, retina), times
    // two languages (en, de), make 8. The database lists ipad too, but the resolver does not
    // accept it, so it adds no keys.
    EXPECT_EQ(db->getKeyCount(), 2u * 2u * 2u);
    EXPECT_EQ(text(db->getFile(URI("engine://a.txt"), "iphone", Dedaro::German)), "A");
    // b.txt names the type ipad but no language, so that type is ignored and the asset is reached
    // under retina.
    EXPECT_TRUE(db->getFile(URI("engine://b.txt"), "retina", Dedaro::English));
    EXPECT_FALSE(db->getFile(URI("engine://a.txt"), "ipad", Dedaro::English));
    EXPECT_FALSE(db->getFile(URI("engine://a.txt"), "iphone", Dedaro::French));

    // A database without a language list keys none of its untyped assets.
    pb::DedaroDb bare;
    bare.add_types("iphone");
    addAsset(bare, "engine", "a.txt", "a.txt");
    auto bareDb = DirectoryDedaroDb::create(writeDb(dir, "bare", bare));
    // Mounting succeeds even though nothing is keyed: a database with no reachable assets is not
    // an error.
    ASSERT_TRUE(Dedaro::get().mount(bareDb));
    EXPECT_EQ(bareDb->getKeyCount(), 0u);
}

TEST(DedaroDbTest, FirstOfTwoIdenticalAssetsWins) {
    TempDir dir;
    pb::DedaroDb m;
    m.add_types("retina");
    m.add_languages("en");
    // The pair at "x" is untyped and the pair at "y" has both type and language, so the rule is
    // checked for both ways an asset gets its key.
    addAsset(m, "t", "x", "first");
    addAsset(m, "t", "x", "second");
    auto* typed1 = addAsset(m, "t", "y", "typed1");
    typed1->set_type("retina");
    typed1->set_language("en");
    auto* typed2 = addAsset(m, "t", "y", "typed2");
    typed2->set_type("retina");
    typed2->set_language("en");
    dir.write("d.dedarodb/first", "1");
    dir.write("d.dedarodb/second", "2");
    dir.write("d.dedarodb/typed1", "t1");
    dir.write("d.dedarodb/typed2", "t2");
    auto db = DirectoryDedaroDb::create(writeDb(dir, "d", m));
    Dedaro::get().initialize(Dedaro::English, Dedaro::English, Dedaro::UnitedStates, resolver({"retina"}));
    ASSERT_TRUE(Dedaro::get().mount(db));
    EXPECT_EQ(text(Dedaro::get().getFile(URI("t://x"))), "1");
    EXPECT_EQ(text(Dedaro::get().getFile(URI("t://y"))), "t1");
}

// Two tuples whose 32-bit keys are equal still reach their own files.
TEST(DedaroDbTest, KeyCollisionsResolveToTheirOwnFiles) {
    const std::string a = "collide/45785.txt", b = "collide/125513.txt";
    // The test means something only while these two paths share a key. If the hash changed, this
    // stops the test instead of letting it pass without a collision.
    ASSERT_EQ(DirectoryDedaroDb::makeKey("texture", "retina", "en", a),
              DirectoryDedaroDb::makeKey("texture", "retina", "en", b));
    TempDir dir;
    pb::DedaroDb m;
    m.add_types("retina");
    m.add_languages("en");
    addAsset(m, "texture", a, "a.txt");
    addAsset(m, "texture", b, "b.txt");
    dir.write("c.dedarodb/a.txt", "file a");
    dir.write("c.dedarodb/b.txt", "file b");
    auto db = DirectoryDedaroDb::create(writeDb(dir, "c", m));
    Dedaro::get().initialize(Dedaro::English, Dedaro::English, Dedaro::UnitedStates, resolver({"retina"}));
    ASSERT_TRUE(Dedaro::get().mount(db));
    EXPECT_EQ(text(Dedaro::get().getFile(URI("texture", a))), "file a");
    EXPECT_EQ(text(Dedaro::get().getFile(URI("texture", b))), "file b");
    // A third path with neither key is still a miss.
    EXPECT_FALSE(Dedaro::get().getFile(URI("texture", "collide/1.txt")));
}

TEST(DedaroDbTest, MakeKeyChainsTheFourTexts) {
    // Moving text between the parts changes the key: each part seeds the next.
    EXPECT_NE(DirectoryDedaroDb::makeKey("ab", "", "", "c"), DirectoryDedaroDb::makeKey("a", "", "", "bc"));
    // MurmurHash3 of an empty text with seed 0 is 0, and that 0 seeds the next part, so four empty
    // parts stay at 0.
    EXPECT_EQ(DirectoryDedaroDb::makeKey("", "", "", ""), 0u);
    // Worked by hand with MurmurHash3 x86 32-bit: hash("texture", 0) = 0xab584ce8,
    // then "retina" seeded with it = 0xe81c748d, "en" = 0xf5758985, the path = 0xe91a77ec.
    EXPECT_EQ(DirectoryDedaroDb::makeKey("texture", "retina", "en", "ui/button.png"), 0xe91a77ecu);
}

// Broken or hostile "manifest.db" files: never a crash, and either no database or a
// database without the offending assets.
TEST(DedaroDbTest, HostileManifests) {
    TempDir dir;
    pb::DedaroDb good;
    good.add_types("retina");
    good.add_languages("en");
    addAsset(good, "engine", "a.txt", "a.txt");
    std::string goodBytes;
    good.SerializeToString(&goodBytes);

    pb::DedaroDb missingFile = good;
    missingFile.mutable_schemes(0)->mutable_assets(0)->clear_file();
    std::string missingBytes;
    // The partial form is needed because the message now lacks a required field, which the plain
    // SerializeToString checks for.
    missingFile.SerializePartialToString(&missingBytes);

    std::string random;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and the top byte is taken because the low bits of such a
    // generator repeat quickly.
    uint32_t x = 12345;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        random.push_back(static_cast<char>(x >> 24));
    }
    struct Case {
        const char* name;
        std::string bytes;
    } rejected[] = {
        {"truncated", goodBytes.substr(0, goodBytes.size() - 3)},
        {"random", random},
        {"required field missing", missingBytes},
    };
    for (const auto& c : rejected) {
        std::string path = dir.str() + "/" + c.name + ".dedarodb";
        dir.write(std::string(c.name) + ".dedarodb/manifest.db", c.bytes);
        EXPECT_FALSE(DirectoryDedaroDb::create(path)) << c.name;
    }

    // A directory named manifest.db, a missing manifest, a path that is a file.
    std::filesystem::create_directories(dir.path() / "dirmanifest.dedarodb/manifest.db");
    EXPECT_FALSE(DirectoryDedaroDb::create(dir.str() + "/dirmanifest.dedarodb"));
    std::filesystem::create_directories(dir.path() / "empty.dedarodb");
    EXPECT_FALSE(DirectoryDedaroDb::create(dir.str() + "/empty.dedarodb"));
    EXPECT_FALSE(DirectoryDedaroDb::create(dir.str() + "/empty.dedarodb/nothing"));
    // Here the path given is a regular file where a directory is needed; `write` returns the path
    // of what it wrote.
    EXPECT_FALSE(DirectoryDedaroDb::create(dir.write("plain", "x")));
}

// An asset's file with a ".." that stays inside the database directory is kept, and
// read from the file it leads to.
TEST(AssetDotDotPaths, FilesWhoseDotDotsStayInsideAreServed) {
    TempDir dir;
    pb::DedaroDb m = retinaEnglishDb();
    // Reduces to sub/in.txt. No folder "q" is ever made, so the file opens only if the ".." is
    // resolved in the text first; the system would fail on the missing "q".
    addAsset(m, "engine", "in", "q/../sub/./in.txt");
    // Counting depth, "sub" gives 1, the first ".." 0 and the second -1, which is outside. It is
    // refused for that step, although the rest leads back to the very file that "in" serves.
    addAsset(m, "engine", "out", "sub/../../h.dedarodb/sub/in.txt");
    dir.write("h.dedarodb/sub/in.txt", "inside");
    LogCapture log;
    auto db = DirectoryDedaroDb::create(writeDb(dir, "h", m));
    ASSERT_TRUE(db);
    EXPECT_EQ(log.count("its file 'sub/../../h.dedarodb/sub/in.txt' leaves the database directory"), 1u)
        << log.joined();
    // The same count without the file's name shows that this was the only refusal, so the ".."
    // inside "in" was not logged.
    EXPECT_EQ(log.count("leaves the database directory"), 1u) << log.joined();
    Dedaro::get().initialize(Dedaro::English, Dedaro::English, Dedaro::UnitedStates, resolver({"retina"}));
    ASSERT_TRUE(Dedaro::get().mount(db));
    EXPECT_EQ(text(Dedaro::get().getFile(URI("engine", "in"))), "inside");
    EXPECT_FALSE(Dedaro::get().getFile(URI("engine", "out")));
}

TEST(DedaroDbTest, AssetFilesThatLeaveTheDirectoryAreRefused) {
    TempDir dir;
    // This file really exists just above the database directory, so an escaping path that was kept
    // would find something to read.
    dir.write("secret.txt", "secret");
    pb::DedaroDb m = retinaEnglishDb();
    addAsset(m, "engine", "up", "../secret.txt");
    // Starts inside but climbs one level too many (1, 0, -1), so checking only the beginning of
    // the path would miss it.
    addAsset(m, "engine", "mid", "sub/../../secret.txt");
    addAsset(m, "engine", "abs", dir.str() + "/secret.txt");
    addAsset(m, "engine", "home", "~/secret.txt");
    // Two dots within a name are not a ".." step; looking merely for ".." in the text would
    // wrongly refuse this file.
    addAsset(m, "engine", "ok", "ok..txt");
    dir.write("h.dedarodb/ok..txt", "fine");
    LogCapture log;
    auto db = DirectoryDedaroDb::create(writeDb(dir, "h", m));
    ASSERT_TRUE(db);
    EXPECT_EQ(log.count("leaves the database directory"), 4u) << log.joined();
    Dedaro::get().initialize(Dedaro::English, Dedaro::English, Dedaro::UnitedStates, resolver({"retina"}));
    ASSERT_TRUE(Dedaro::get().mount(db));
    for (const char* path : {"up", "mid", "abs", "home"}) {
        EXPECT_FALSE(Dedaro::get().getFile(URI("engine", path))) << path;
    }
    EXPECT_EQ(text(Dedaro::get().getFile(URI("engine", "ok"))), "fine");
    std::vector<std::shared_ptr<engine::File>> files;
    // Refused assets must be missing from listings too, not only from lookups by name.
    Dedaro::get().findURIs(files, "engine", ".*");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->getURI().path, "ok");
}

TEST(DedaroDbTest, RelativePathsAreTakenUnderTheBundle) {
    engine::testing::useBundle(engine::testing::fixtureDir());
    auto db = DirectoryDedaroDb::create("newer.dedarodb");
    ASSERT_TRUE(db);
    // The name is the directory's last part with its extension, while the manifest carries a name
    // of its own, "newer".
    EXPECT_EQ(db->getName(), "newer.dedarodb");
    EXPECT_EQ(db->getMessage().name(), "newer");
}

// Asset files that are links out of the database directory (to a file, or through a
// linked subdirectory) serve no bytes, whether found by lookup or by listing; links
// that stay inside still serve.
TEST(AssetConfinement, AssetFilesLinkedOutOfTheDirectoryServeNoBytes) {
    TempDir dir;
    dir.write("outside/CANARY", "canary bytes");
    pb::DedaroDb m = retinaEnglishDb();
    addAsset(m, "texture", "ui/a.png", "a.png");
    // No link stands at the last name here; the way out is the linked folder before it, so
    // checking only the final name would miss it.
    addAsset(m, "texture", "ui/b.png", "linked/CANARY");
    addAsset(m, "texture", "ui/c.png", "inner.png");
    addAsset(m, "texture", "ui/d.png", "real.png");
    const std::string path = writeDb(dir, "db", m);
    namespace fs = std::filesystem;
    fs::create_symlink(dir.path() / "outside/CANARY", path + "/a.png");
    fs::create_directory_symlink(dir.path() / "outside", path + "/linked");
    dir.write("db.dedarodb/real.png", "real bytes");
    // A link as such is not refused: this one ends at real.png within the database directory, so
    // it serves that file's bytes.
    fs::create_symlink(path + "/real.png", path + "/inner.png");

    auto db = DirectoryDedaroDb::create(path);
    ASSERT_TRUE(db);
    Dedaro::get().initialize(Dedaro::English, Dedaro::English, Dedaro::UnitedStates, resolver({"retina"}));
    ASSERT_TRUE(Dedaro::get().mount(db));
    LogCapture log;
    for (const char* asset : {"ui/a.png", "ui/b.png"}) {
        SCOPED_TRACE(asset);
        auto file = Dedaro::get().getFile(URI("texture", asset));
        // Unlike an asset whose path climbs out by "..", which is dropped when the database is
        // created, a linked one keeps its key and yields a file object. The link is judged when
        // the file is read, so the object must show no bytes by any of its three ways: getData,
        // getSize and read.
        ASSERT_TRUE(file);
        EXPECT_EQ(text(file), "");
        EXPECT_EQ(file->getSize(), 0u);
        char byte = 0;
        EXPECT_EQ(file->read(0, &byte, 1), 0u);
    }
    // Two lines for two files, although each was asked three times: the refusal is not logged
    // again on every access.
    EXPECT_EQ(log.count("leads out of"), 2u) << log.joined();
    EXPECT_EQ(text(Dedaro::get().getFile(URI("texture", "ui/c.png"))), "real bytes");
    EXPECT_EQ(text(Dedaro::get().getFile(URI("texture", "ui/d.png"))), "real bytes");

    std::vector<std::shared_ptr<engine::File>> files;
    Dedaro::get().findURIs(files, "texture", ".*");
    // All four are listed, the linked-out ones included; the string below then shows those two
    // with nothing after the "=".
    ASSERT_EQ(files.size(), 4u);
    std::string served;
    for (const auto& file : files) served += file->getURI().path + "=" + text(file) + ";";
    EXPECT_EQ(served, "ui/a.png=;ui/b.png=;ui/c.png=real bytes;ui/d.png=real bytes;");
}

// The service settings: the layout as the registry reads it, the four query forms,
// bad files (each an empty registry or an empty value with a log line, never an
// exception), and the process-wide wrapper.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/shared_third_party_registry.h"
#include "app/third_party_registry.h"
#include "engine/files/digests.h"
#include "engine/foundation/test_hooks.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace engine {
namespace {

using Strings = std::vector<std::string>;
// Stands for "no answer". Compared with an optional result it differs from "", which is a found
// entry whose value is empty; the cases below depend on telling the two apart.
const std::optional<std::string> kNothing;

// Returns the file's bytes unchanged, opened in binary mode. A file that cannot be opened fails
// the test by name but does not stop it: the caller carries on with empty text, so later failures
// in the same test may only follow from this one.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ENGINE_APP_FIXTURE_DIR) + "/thirdparty/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Unlike fixture(), this reports no failed open and simply returns empty text, so the caller
// checks the bundle file first.
std::string readBundle() {
    std::ifstream in(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/thirdparty.json", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ThirdPartyRegistryTest : public ::testing::Test {
protected:
    // Built before the test body runs, so lines logged inside a registry's constructor are
    // captured too.
    testing::LogCapture log;
};

using ThirdPartyRegistryLayout = ThirdPartyRegistryTest;

// Byte order puts "iphone" < "list" < "name" < "values" < "zeta", so the member names alone decide
// what is read before the first array ends the entry.
TEST_F(ThirdPartyRegistryLayout, EntryMembersAreReadInByteOrderUpToTheFirstArray) {
    ThirdPartyRegistry registry(fixture("services.json"), "iphone");
    // Must hold before at() below, which would throw on a missing group instead of failing with a
    // message.
    ASSERT_EQ(registry.getGroups().count("products"), 1u);
    const auto& products = registry.getGroups().at("products");
    ASSERT_EQ(products.size(), 3u);

    // "iphone" and "name" sort before "values": all read; "zeta" after it is not.
    const ThirdPartyServiceEntry& standard = *products[0];
    EXPECT_EQ(standard.name, "standard");
    EXPECT_EQ(standard.value, "x");
    ASSERT_EQ(standard.children.size(), 2u);
    EXPECT_EQ(standard.children[0]->name, "a");
    EXPECT_EQ(standard.children[0]->value, "1");
    EXPECT_EQ(standard.children[1]->name, "b");
    EXPECT_EQ(standard.children[1]->value, "2");
    // A child points back at the very object the registry holds. The comparison works because
    // `standard` is a reference; a copy would have another address. Top-level entries have no
    // parent.
    EXPECT_EQ(standard.children[0]->parent, &standard);
    EXPECT_EQ(standard.parent, nullptr);

    // "list" sorts after "iphone" but before "name": the name is never read.
    const ThirdPartyServiceEntry& listed = *products[1];
    // An entry without a read name is still kept and still takes its place in the group, so the
    // next one stays at index 2.
    EXPECT_EQ(listed.name, "");
    EXPECT_EQ(listed.value, "y");
    ASSERT_EQ(listed.children.size(), 1u);
    EXPECT_EQ(listed.children[0]->value, "3");

    EXPECT_TRUE(products[2]->children.empty());
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST_F(ThirdPartyRegistryLayout, GroupsAreNonEmptyArraysAndEntriesObjectsOrNulls) {
    ThirdPartyRegistry registry(fixture("services.json"), "iphone");
    Strings names;
    for (const auto& [name, entries] : registry.getGroups()) names.push_back(name);
    // The comparison is exact, so it checks both the iteration order, sorted by name, and what is
    // left out: "empty", "object" and "text", which QueryForms asks for and gets nothing from, are
    // not groups here.
    EXPECT_EQ(names, (Strings{"a", "g", "nulls", "products"}));

    // The number and the string are skipped; the null is an entry with nothing in it.
    const auto& nulls = registry.getGroups().at("nulls");
    // Skipped elements leave no gap. The null becomes index 0 and the entry named "after", whose
    // value is "v", index 1.
    ASSERT_EQ(nulls.size(), 2u);
    EXPECT_EQ(nulls[0]->name, "");
    EXPECT_EQ(nulls[0]->value, "");
    EXPECT_EQ(registry.query("nulls.name", "v"), "after");
    EXPECT_EQ(registry.query("nulls.value", ""), "");
}

TEST_F(ThirdPartyRegistryLayout, PlatformWordSelectsTheValue) {
    ThirdPartyRegistry registry(fixture("services.json"), "ipad");
    // Found, but the entry has only an "iphone" member: the same empty answer as a
    // missing entry gets at the wrapper.
    EXPECT_EQ(registry.query("products.standard"), "");
    // The same word selects the value at child level: child "a" reads "1" for "iphone" and is
    // empty for "ipad". The result is an optional holding "", not an absent one, so the child was
    // found.
    EXPECT_EQ(registry.query("products.value", "standard", "a"), "");
    // The wrapper turns an absent answer into "" as well, so only the registry's own query above
    // can show that the entry exists.
    EXPECT_EQ(SharedThirdPartyRegistry(fixture("services.json"), "ipad").query("products.standard"), "");
}

// The number of parameters picks the query form: none, one or two after the key. An expected
// kNothing means no match, while a string, even an empty one, means a match.
struct QueryCase {
    const char* key;
    std::vector<std::string> parameters;
    std::optional<std::string> expected;
};

// In the three-argument form the entry is found by name in both directions and only the child
// search turns round: "products.name" with "standard" and "2" takes the entry named "standard",
// then the child whose value is "2", giving "b". "a.b.c" is split into "a" and "b.c", so it misses
// the entry that "a.b" finds.
TEST_F(ThirdPartyRegistryLayout, QueryForms) {
    ThirdPartyRegistry registry(fixture("services.json"), "iphone");
    const QueryCase cases[] = {
        // One argument: the value of the first entry with that name.
        {"products.standard", {}, "x"},
        {"g.x", {}, "first"},
        {"products.nobody", {}, kNothing},
        // Two: "value" by name, "name" by value (the reverse lookup).
        {"products.value", {"standard"}, "x"},
        {"products.name", {"x"}, "standard"},
        {"products.name", {"z"}, "bare"},
        {"products.name", {"unknown"}, kNothing},
        {"products.other", {"standard"}, kNothing},
        // Three: over the children of the first entry with that name only.
        {"products.value", {"standard", "b"}, "2"},
        {"products.name", {"standard", "2"}, "b"},
        {"g.value", {"x", "c"}, "one"},
        {"g.value", {"x", "d"}, kNothing},
        {"products.value", {"bare", "a"}, kNothing},
        {"products.other", {"standard", "a"}, kNothing},
        // Keys: no dot, an unknown group, and a key cut at its first dot only.
        {"platform", {}, kNothing},
        {"platform", {"x"}, kNothing},
        {"nothere.value", {"standard"}, kNothing},
        {"a.b", {}, "in a"},
        {"a.b.c", {}, kNothing},
        {"a.b.c", {"b"}, kNothing},
        {"empty.value", {"x"}, kNothing},
        {"object.value", {"x"}, kNothing},
        {"text.value", {"x"}, kNothing},
    };
    for (const QueryCase& c : cases) {
        std::optional<std::string> answer;
        // An empty list has to reach the one-argument overload. Passing an empty string instead
        // would select the two-argument form, which reads the part after the dot as "value" or
        // "name" rather than as an entry's name.
        if (c.parameters.empty())
            answer = registry.query(c.key);
        else if (c.parameters.size() == 1)
            answer = registry.query(c.key, c.parameters[0]);
        else
            answer = registry.query(c.key, c.parameters[0], c.parameters[1]);
        // A non-fatal check, so one wrong case does not hide the ones after it.
        EXPECT_EQ(answer, c.expected) << c.key << " with " << c.parameters.size() << " parameters";
    }
}

TEST_F(ThirdPartyRegistryLayout, QueryAllCollectsChildrenOrNothing) {
    ThirdPartyRegistry registry(fixture("services.json"), "iphone");
    EXPECT_EQ(registry.queryAll("products.value", "standard"), (Strings{"1", "2"}));
    // Here the part after the dot only chooses what is collected. The entry is still found by its
    // name, although the two-argument query with "products.name" searches by value.
    EXPECT_EQ(registry.queryAll("products.name", "standard"), (Strings{"a", "b"}));
    // The first "x" only.
    EXPECT_EQ(registry.queryAll("g.name", "x"), (Strings{"c"}));
    // No children is nothing, not an empty list.
    EXPECT_EQ(registry.queryAll("products.value", "bare"), std::nullopt);
    // Three more ways to get nothing: an unknown entry, a part after the dot that is neither
    // "value" nor "name", and a key without a dot.
    EXPECT_EQ(registry.queryAll("products.value", "nobody"), std::nullopt);
    EXPECT_EQ(registry.queryAll("products.other", "standard"), std::nullopt);
    EXPECT_EQ(registry.queryAll("products", "standard"), std::nullopt);
}

using ThirdPartyRegistryBadInput = ThirdPartyRegistryTest;

TEST_F(ThirdPartyRegistryBadInput, UnreadableTextGivesAnEmptyRegistryAndOneLine) {
    struct Case {
        const char* name;
        std::string text;
        const char* line;
    };
    // In an expected line, "*" stands for text that may vary; a line without it is a plain prefix.
    // The nested case has balanced brackets, so depth is its only trouble. The binary case passes
    // its length of 4 explicitly, because the leading zero byte would otherwise end the string at
    // once.
    const Case cases[] = {
        {"malformed", fixture("malformed.json"), "ThirdPartyRegistry: JSON Parse Error * Line 1, Column"},
        {"top-level array", fixture("top_array.json"), "ThirdPartyRegistry: the top level is an array, not an object"},
        {"top-level string", fixture("top_string.json"),
         "ThirdPartyRegistry: the top level is a string, not an object"},
        // Past jsoncpp's nesting limit the reader throws; caught as a parse error.
        {"deep nesting", "{\"a\": " + std::string(10000, '[') + std::string(10000, ']') + "}",
         "ThirdPartyRegistry: JSON Parse Error Exceeded stackLimit in readValue()."},
        {"binary", std::string("\0\x01\xff{", 4), "ThirdPartyRegistry: JSON Parse Error"},
    };
    for (const Case& c : cases) {
        // Each case counts exactly one line, so lines from the case before must go first.
        log.clear();
        // The optional lets the constructor run inside ASSERT_NO_THROW while the object outlives
        // that statement for the checks below.
        std::optional<ThirdPartyRegistry> registry;
        ASSERT_NO_THROW(registry.emplace(c.text, "iphone")) << c.name;
        EXPECT_TRUE(registry->getGroups().empty()) << c.name;
        EXPECT_EQ(registry->query("platform.application_name"), std::nullopt) << c.name;
        // Fatal, because the checks below index the first line.
        ASSERT_EQ(log.lines().size(), 1u) << c.name << "\n" << log.joined();
        const std::string expected = c.line;
        const size_t star = expected.find('*');
        // rfind with position 0 can only match at the start, which makes this a prefix test.
        // Without a star, `star` is npos and substr returns the whole expected line.
        EXPECT_EQ(log.lines()[0].rfind(expected.substr(0, star), 0), 0u) << c.name << ": " << log.lines()[0];
        if (star != std::string::npos) {
            EXPECT_NE(log.lines()[0].find(expected.substr(star + 2)), std::string::npos) << log.lines()[0];
        }
    }
}

// Empty text is the one unusable input the registry does not log. For an empty file the wrapper
// writes its own line to the system log instead.
TEST_F(ThirdPartyRegistryBadInput, EmptyTextIsQuietlyEmpty) {
    ThirdPartyRegistry registry("", "iphone");
    EXPECT_TRUE(registry.getGroups().empty());
    EXPECT_TRUE(log.lines().empty());
}

// Comments are not part of standard JSON, so a strict parser setting would break this test and
// turn such a file into an empty registry.
TEST_F(ThirdPartyRegistryBadInput, CommentsAreAccepted) {
    ThirdPartyRegistry registry(fixture("comments.json"), "iphone");
    EXPECT_EQ(registry.query("platform.value", "application_name"), "Arcade");
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

// Each kind names its own fixture, such as child_object.json. The damage must stay within one
// member: the registry, the group, the entry and the order of the children all survive.
TEST_F(ThirdPartyRegistryBadInput, ChildMemberThatIsNotTextReadsAsEmpty) {
    for (const char* kind : {"object", "array", "number", "boolean"}) {
        log.clear();
        std::optional<ThirdPartyRegistry> registry;
        ASSERT_NO_THROW(registry.emplace(fixture(std::string("child_") + kind + ".json"), "iphone")) << kind;
        // The bad child keeps its name; only its value is lost, and its siblings stay.
        EXPECT_EQ(registry->query("products.value", "standard", "bad"), "") << kind;
        EXPECT_EQ(registry->query("products.value", "standard", "good"), "kept") << kind;
        EXPECT_EQ(registry->queryAll("products.name", "standard"), (Strings{"bad", "good"})) << kind;
        ASSERT_EQ(log.lines().size(), 1u) << kind << "\n" << log.joined();
        // The line locates the member by group, entry index and name, and child index. The article
        // follows the kind: "an object" and "an array", but "a number" and "a boolean". `kind` is
        // wrapped in a string because comparing two char pointers would compare addresses.
        EXPECT_EQ(log.lines()[0],
                  std::string("ThirdPartyRegistry: group 'products', entry 0 'standard': child 0 has ") +
                      (std::string(kind) == "array" || std::string(kind) == "object" ? "an " : "a ") + kind +
                      " 'iphone', read as empty");
    }
}

// The wrapper, created once from a bundle file.
class SharedRegistry : public ::testing::Test {
protected:
    // The bundle directory and the system log sink are process-wide, so the old directory is kept
    // for TearDown. The lambda captures nothing and can therefore serve as a plain function
    // pointer; the test object reaches it through the context argument.
    void SetUp() override {
        m_oldBundle = platform::bundleDirectory();
        platform::setSystemLogSink(
            [](void* self, const char* line) { static_cast<SharedRegistry*>(self)->systemLines.push_back(line); },
            this);
    }
    // The sink holds a pointer to this test object, so it has to be removed before the object is
    // destroyed, or a later system log line would write into freed memory.
    void TearDown() override {
        platform::setSystemLogSink(nullptr, nullptr);
        platform::setBundleDirectory(m_oldBundle);
    }

    // Lines from the platform's system log, where the wrapper reports files it cannot use. They
    // are separate from `log`, which receives the registry's own messages about the text.
    Strings systemLines;
    testing::LogCapture log;

private:
    std::string m_oldBundle;
};

TEST_F(SharedRegistry, AnswersEmptyBeforeInitialisationAndOnlyTheFirstInitialisationCounts) {
    // Needs a process state without a shared instance: one left behind by an earlier test would
    // fail here. The static queries below must cope with the missing instance.
    EXPECT_EQ(SharedThirdPartyRegistry::sharedInstance(), nullptr);
    EXPECT_EQ(SharedThirdPartyRegistry::sharedQuery("products.standard"), "");
    EXPECT_EQ(SharedThirdPartyRegistry::sharedQuery("products.value", "standard"), "");
    EXPECT_EQ(SharedThirdPartyRegistry::sharedQuery("products.value", "standard", "a"), "");
    EXPECT_EQ(SharedThirdPartyRegistry::sharedQueryAll("products.value", "standard"), std::nullopt);

    platform::setBundleDirectory(ENGINE_APP_FIXTURE_DIR "/thirdparty");
    SharedThirdPartyRegistry::initializeWithManifestName("services.json", "iphone");
    SharedThirdPartyRegistry* shared = SharedThirdPartyRegistry::sharedInstance();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(SharedThirdPartyRegistry::sharedQuery("products.standard"), "x");
    EXPECT_EQ(SharedThirdPartyRegistry::sharedQuery("products.value", "standard"), "x");
    EXPECT_EQ(SharedThirdPartyRegistry::sharedQuery("products.value", "standard", "a"), "1");
    EXPECT_EQ(SharedThirdPartyRegistry::sharedQueryAll("products.value", "standard"), (Strings{"1", "2"}));

    // Both arguments differ from the first call, so taking up either would show: the instance, its
    // platform word and the groups it holds must all stay as they were.
    SharedThirdPartyRegistry::initializeWithManifestName("comments.json", "ipad");
    EXPECT_EQ(SharedThirdPartyRegistry::sharedInstance(), shared);
    EXPECT_EQ(shared->registry().getPlatform(), "iphone");
    EXPECT_EQ(shared->query("platform.value", "application_name"), "");
    EXPECT_TRUE(systemLines.empty());
}

// The wrapper flattens an absent single value to "" but keeps an absent list as nullopt, so
// callers of queryAll must test the result before using it.
TEST_F(SharedRegistry, NothingIsTheEmptyStringAndAnAbsentList) {
    SharedThirdPartyRegistry shared(fixture("services.json"), "iphone");
    EXPECT_EQ(shared.query("products.nobody"), "");
    EXPECT_EQ(shared.query("products.value", "nobody"), "");
    EXPECT_EQ(shared.query("products.value", "standard", "nobody"), "");
    EXPECT_EQ(shared.query("products.value", "standard", "b"), "2");
    EXPECT_EQ(shared.queryAll("products.value", "bare"), std::nullopt);
    EXPECT_EQ(shared.queryAll("products.value", "standard"), (Strings{"1", "2"}));
}

TEST_F(SharedRegistry, MissingOrEmptyFileGivesEmptySettingsWithALine) {
    lua::testing::TempDirectory bundle;
    bundle.write("empty.json", "");
    // A group that would parse, in bytes that are no UTF-8 (an overlong slash).
    bundle.write("latin1.json", "{\"platform\": [{\"name\": \"application_name\", \"iphone\": \"\xc0\xaf\"}]}");
    // The path is joined directly to the file names below, so it has to end with a separator.
    platform::setBundleDirectory(bundle.path());
    const std::pair<const char*, const char*> cases[] = {
        {"missing.json", ": cannot be read (No such file or directory); no service settings"},
        {"empty.json", ": is empty; no service settings"},
        {"latin1.json", ": is not UTF-8 text; no service settings"},
    };
    for (const auto& [name, why] : cases) {
        // Only the first initialisation counts, so without this reset the second case would keep
        // the first one's instance, read no file and log no line.
        engine::testing::resetProcessWideObjects();
        systemLines.clear();
        ASSERT_NO_THROW(SharedThirdPartyRegistry::initializeWithManifestName(name, "iphone"));
        SharedThirdPartyRegistry* shared = SharedThirdPartyRegistry::sharedInstance();
        // A file that cannot be used still creates the instance, with no groups in it; callers see
        // empty answers rather than a null pointer.
        ASSERT_NE(shared, nullptr) << name;
        EXPECT_TRUE(shared->registry().getGroups().empty()) << name;
        EXPECT_EQ(shared->query("platform.value", "application_name"), "") << name;
        ASSERT_EQ(systemLines.size(), 1u) << name;
        EXPECT_EQ(systemLines[0], "SharedThirdPartyRegistry: " + bundle.path() + name + why);
    }
}

// A "thirdparty.json" that is a directory used to throw out of the start-up; one
// linked to a device or a FIFO never ended. Each gives no settings and one line.
using WholeFileReads = SharedRegistry;
TEST_F(WholeFileReads, ASettingsFileThatIsNoRegularFileGivesNoSettingsAndOneLine) {
    lua::testing::TempDirectory bundle;
    std::filesystem::create_directory(bundle.path() + "directory.json");
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. A
    // reader that just opened the file would hang the test rather than fail it.
    ASSERT_EQ(mkfifo((bundle.path() + "fifo.json").c_str(), 0600), 0);
    // /dev/zero never reaches an end of file, so reading it whole would not finish. A link puts it
    // into the bundle without creating a device node, which needs special rights.
    std::filesystem::create_symlink("/dev/zero", bundle.path() + "zero.json");
    platform::setBundleDirectory(bundle.path());
    const std::pair<const char*, const char*> cases[] = {
        {"directory.json", ": is a directory; no service settings"},
        {"fifo.json", ": is not a regular file; no service settings"},
        {"zero.json", ": is not a regular file; no service settings"},
    };
    for (const auto& [name, why] : cases) {
        engine::testing::resetProcessWideObjects();
        systemLines.clear();
        ASSERT_NO_THROW(SharedThirdPartyRegistry::initializeWithManifestName(name, "iphone"));
        ASSERT_NE(SharedThirdPartyRegistry::sharedInstance(), nullptr) << name;
        EXPECT_TRUE(SharedThirdPartyRegistry::sharedInstance()->registry().getGroups().empty()) << name;
        ASSERT_EQ(systemLines.size(), 1u) << name;
        EXPECT_EQ(systemLines[0], "SharedThirdPartyRegistry: " + bundle.path() + name + why);
    }
}

TEST_F(SharedRegistry, SampleBundleAnswersThePlatformGroup) {
    platform::setBundleDirectory(ENGINE_SAMPLE_BUNDLE_DIR);
    // Fatal, so that neither the wrapper nor readBundle() below goes on to work with a file that
    // failed this check.
    ASSERT_TRUE(verifyBundleFile("thirdparty.json"));
    // The order matters after the loop: "ipad" comes last, so its instance is the one still shared
    // at the final comparison.
    for (const char* word : {"iphone", "ipad"}) {
        engine::testing::resetProcessWideObjects();
        SharedThirdPartyRegistry::initializeWithManifestName("thirdparty.json", word);
        SharedThirdPartyRegistry* shared = SharedThirdPartyRegistry::sharedInstance();
        ASSERT_NE(shared, nullptr);
        for (const char* name : {"application_name", "application_type", "application_url", "privacy_policy_url"})
            EXPECT_NE(shared->query("platform.value", name), "") << word << " " << name;
        EXPECT_NE(shared->query("platform.application_id"), "") << word;
        const auto attributions = shared->queryAll("platform.name", "license_attribution");
        // An absent list may not be dereferenced, so the test stops here if the
        // "license_attribution" entry is missing or has no children.
        ASSERT_TRUE(attributions.has_value()) << word;
        EXPECT_FALSE(attributions->empty());
    }
    // Compares the "ipad" instance left by the loop with a fresh "iphone" one built from the same
    // file. The application type has to differ, which shows that the platform word really selects
    // between two values in the sample settings.
    EXPECT_NE(SharedThirdPartyRegistry::sharedInstance()->query("platform.value", "application_type"),
              SharedThirdPartyRegistry(readBundle(), "iphone").query("platform.value", "application_type"));
    // Both logs stay empty: the registry found nothing to complain about in the text, and the
    // wrapper nothing in the file.
    EXPECT_TRUE(log.lines().empty()) << log.joined();
    EXPECT_TRUE(systemLines.empty());
}

}  // namespace
}  // namespace engine

/*
 * Checks the typed key store DeviceInfoStore and the DeviceInfo registry that offers the same
 * keyed access. A key holds either a stored value or a getter run on each read, and a read gives
 * an empty optional when the key is absent or holds another type. The DeviceInfo tests share one
 * instance and overwrite its keys, so the test of the default values has to run before the one
 * that changes them; later tests destroy the instance to start afresh. Additional keys arrive
 * through the install event, fired while the registry is being built.
 */
#include "engine/foundation/device_info.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/build_info_data.h"
#include "engine/foundation/events.h"

namespace {

using engine::DeviceInfo;
using engine::DeviceInfoStore;
using engine::RendererDebugLabelAPI;
using engine::Vector2;

// Only its address matters: it differs from the default marker function, so the test can tell that
// the stored labels came back.
void markedPush(int, const char*) {}

// Which typed getters find each kind of value: a getter of another type finds
// nothing, and only bool, int, string and Vector2<int> have getter forms.
TEST(DeviceInfoStore, TypedGettersNeverConvert) {
    DeviceInfoStore store;
    RendererDebugLabelAPI labels;
    labels.pushGroupMarker = &markedPush;
    // The values all stand for one in their own type, so a getter that converted, say, int 1 to
    // true would show up as an extra hit.
    store.set("k.bool", true);
    store.set("k.int", 1);
    store.set("k.float", 1.0f);
    // A literal also converts to bool, and does so in preference to building a std::string. The
    // k.string row would catch the wrong overload.
    store.set("k.string", "1");
    store.set("k.v2i", Vector2<int>{1, 1});
    store.set("k.labels", labels);
    store.setBoolGetter("g.bool", [] { return true; });
    store.setIntGetter("g.int", [] { return 1; });
    store.setStringGetter("g.string", [] { return std::string("1"); });
    store.setVector2iGetter("g.v2i", [] { return Vector2<int>{1, 1}; });

    // One flag for each typed getter, in the order of the checks in the loop. A key that exists is
    // found by exactly one of them.
    struct Row {
        const char* key;
        bool asBool, asInt, asFloat, asString, asVector2i, asLabels;
    };
    const Row rows[] = {
        {"k.bool", true, false, false, false, false, false},   {"k.int", false, true, false, false, false, false},
        {"k.float", false, false, true, false, false, false},  {"k.string", false, false, false, true, false, false},
        {"k.v2i", false, false, false, false, true, false},    {"k.labels", false, false, false, false, false, true},
        {"g.bool", true, false, false, false, false, false},   {"g.int", false, true, false, false, false, false},
        {"g.string", false, false, false, true, false, false}, {"g.v2i", false, false, false, false, true, false},
        {"missing", false, false, false, false, false, false}, {nullptr, false, false, false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key ? row.key : "(null key)");
        EXPECT_EQ(store.getBool(row.key).has_value(), row.asBool);
        EXPECT_EQ(store.getInt(row.key).has_value(), row.asInt);
        EXPECT_EQ(store.getFloat(row.key).has_value(), row.asFloat);
        EXPECT_EQ(store.getString(row.key).has_value(), row.asString);
        EXPECT_EQ(store.getVector2i(row.key).has_value(), row.asVector2i);
        EXPECT_EQ(store.getRendererDebugLabelAPI(row.key).has_value(), row.asLabels);
    }
    EXPECT_EQ(*store.getString("k.string"), "1");
    EXPECT_EQ(*store.getVector2i("g.v2i"), (Vector2<int>{1, 1}));
    EXPECT_EQ(store.getRendererDebugLabelAPI("k.labels")->pushGroupMarker, &markedPush);
}

TEST(DeviceInfoStore, KeysMatchByCharactersAndSettingReplacesTheType) {
    DeviceInfoStore store;
    store.set("display.size", Vector2<int>{320, 480});
    std::string sameText = "display.size";  // another pointer to the same characters
    ASSERT_TRUE(store.getVector2i(sameText.c_str()).has_value());
    EXPECT_EQ(*store.getVector2i(sameText.c_str()), (Vector2<int>{320, 480}));

    store.set("display.size", "wide");
    EXPECT_FALSE(store.getVector2i("display.size").has_value());
    // An empty optional never equals a value, so one comparison checks both that the key is found
    // and what it holds.
    EXPECT_EQ(store.getString("display.size"), "wide");

    store.set(nullptr, 3);  // ignored
    // The cast picks the text overload. Null text is still stored, so the key is found afterwards,
    // unlike the null key above.
    store.set("text", static_cast<const char*>(nullptr));
    EXPECT_EQ(store.getString("text"), "");
}

TEST(DeviceInfoStore, GettersRunOnEveryRead) {
    DeviceInfoStore store;
    int calls = 0;
    // The counter shows whether a result was cached: two reads must give 1 and then 2.
    store.setIntGetter("counter", [&calls] { return ++calls; });
    EXPECT_EQ(store.getInt("counter"), 1);
    EXPECT_EQ(store.getInt("counter"), 2);
    EXPECT_FALSE(store.getBool("counter").has_value());  // a getter of another type is not called
    EXPECT_EQ(calls, 2);

    // A getter may replace its own key while it runs.
    store.setStringGetter("once", [&store] {
        // This replaces the entry that holds the running lambda. The store must keep the callable
        // alive until it returns, or the lambda would be destroyed in the middle of its own call.
        // The read under way still yields the lambda's result, and the next one finds the stored
        // text.
        store.set("once", "stored");
        return std::string("computed");
    });
    EXPECT_EQ(store.getString("once"), "computed");
    EXPECT_EQ(store.getString("once"), "stored");
}

TEST(DeviceInfoStore, DebugLabelDefaultsDoNothing) {
    RendererDebugLabelAPI labels;
    // The defaults are real functions and not null, so rendering code can call a marker without
    // checking it first.
    ASSERT_NE(labels.pushGroupMarker, nullptr);
    ASSERT_NE(labels.popGroupMarker, nullptr);
    ASSERT_NE(labels.insertEventMarker, nullptr);
    labels.pushGroupMarker(5, "group");
    labels.insertEventMarker(0, nullptr);
    labels.popGroupMarker();
}

TEST(DeviceInfo, BaseKeysAndBuildInformation) {
    DeviceInfo& info = DeviceInfo::instance();
    EXPECT_EQ(info.getString("application.name"), "<unknown application>");
    EXPECT_EQ(info.getString("application.version"), "<unknown version>");
    EXPECT_EQ(info.getString("application.build_configuration"), "full-release");
    EXPECT_EQ(info.getString("application.hg_changeset"), ENGINE_BUILD_CHANGESET);
    const std::string changeset = ENGINE_BUILD_CHANGESET;
    // The placeholder used when no changeset is known has neither the length nor the digits, so
    // the format is checked only for a real one.
    if (changeset != "<unknown changeset>") {
        EXPECT_EQ(changeset.size(), 12u);
        EXPECT_EQ(changeset.find_first_not_of("0123456789abcdef"), std::string::npos);
    }

    // Both sections are filled from the same repository, changeset and date. The text is compared
    // character for character, including the space before each tab and the final newline.
    const std::string expected = std::string("Project Version Info:\n \tPush URL: ") + ENGINE_BUILD_REPOSITORY +
                                 "\n \tRevision: " + changeset + "\n \tDate: " + ENGINE_BUILD_DATE +
                                 "\n \n Shared Version Info:\n \tPush URL: " + ENGINE_BUILD_REPOSITORY +
                                 "\n \tRevision: " + changeset + "\n \tDate: " + ENGINE_BUILD_DATE + "\n";
    EXPECT_EQ(info.getString("application.__version_cpp"), expected);
    EXPECT_EQ(info.getString("application.detailed_version_info"), expected);
    EXPECT_EQ(info.getDetailedVersionInfo(), expected);

    // Before the GPU keys are installed, and in the base class after it, there are none.
    EXPECT_FALSE(info.getInt("opengl.version.major").has_value());
    info.installOpenGLInfo();
    EXPECT_FALSE(info.getInt("opengl.version.major").has_value());
}

TEST(DeviceInfo, FullVersionIsReadAtCallTime) {
    DeviceInfo& info = DeviceInfo::instance();
    info.set("application.version", "1.4");
    info.set("platform.type", "ios");
    EXPECT_EQ(info.getString("application.full_version"),
              std::string("1.4/") + ENGINE_BUILD_CHANGESET + "/ios/full-release");
    // The same key was read just above, so a text cached by that read would still show the old
    // changeset.
    info.set("application.hg_changeset", "0123456789ab");
    info.set("application.build_configuration", "debug");
    EXPECT_EQ(info.getFullVersion(), "1.4/0123456789ab/ios/debug");

    // A part that is not a string reads as empty text.
    info.set("platform.type", 3);
    // The separators stay when a part is empty, so each part keeps its position between the
    // slashes.
    EXPECT_EQ(info.getFullVersion(), "1.4/0123456789ab//debug");
    // The detailed text is read through this key at call time, so a number stored here leaves it
    // with no text to return.
    info.set("application.__version_cpp", 3);
    EXPECT_EQ(info.getString("application.detailed_version_info"), "");
}

// Filled in by onInstall, which gets it as the event's user data. It must outlive the connection.
struct InstallRecord {
    int calls = 0;
    bool sawBaseKeys = false;
};

void onInstall(void* userData, void* argument) {
    auto* record = static_cast<InstallRecord*>(userData);
    // A cast back from void* is valid only for the pointer type that was put in, so the event has
    // to pass a DeviceInfoStore pointer.
    auto* store = static_cast<DeviceInfoStore*>(argument);
    ++record->calls;
    // The event must fire after the base keys are in place, so that a callback can read or
    // override them.
    record->sawBaseKeys = store->getString("application.full_version").has_value() &&
                          store->getString("application.build_configuration") == "full-release";
    store->set("test.installed", 7);
}

TEST(DeviceInfo, InstallEventAddsKeysWhenTheRegistryIsBuilt) {
    EXPECT_EQ(DeviceInfo::getOnInstallInfoEvent().getName(), "DeviceInfo::getOnInstallInfoEvent");
    EXPECT_EQ(DeviceInfo::getOnInstallInfoEvent().getDescription(),
              "Called when additional device info should be installed");

    InstallRecord record;
    DeviceInfo::getOnInstallInfoEvent().connect(&onInstall, &record);
    // An instance built earlier has already fired the event. Destroying it makes the next
    // instance() build again, with the callback connected.
    DeviceInfo::destroyInstance();
    DeviceInfo& info = DeviceInfo::instance();
    DeviceInfo::instance();  // built once
    // The event outlives this test, and the next rebuild would call onInstall with a pointer to a
    // dead local.
    DeviceInfo::getOnInstallInfoEvent().disconnect(&onInstall, &record);

    EXPECT_EQ(record.calls, 1);
    EXPECT_TRUE(record.sawBaseKeys);
    EXPECT_EQ(info.getInt("test.installed"), 7);
}

TEST(DeviceInfo, DestroyInstanceRebuildsTheRegistry) {
    DeviceInfo::instance().set("test.leftover", true);
    DeviceInfo::destroyInstance();
    // instance() is called again here because a reference taken before destroyInstance() would
    // refer to the old registry.
    EXPECT_FALSE(DeviceInfo::instance().getBool("test.leftover").has_value());
    EXPECT_EQ(DeviceInfo::instance().getString("application.name"), "<unknown application>");
}

}  // namespace

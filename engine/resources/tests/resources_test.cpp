/*
 * Tests the resource manager: choosing a loader, remembering what is loaded, unloading, grouping
 * and deferred calls. A load first looks for a known resource, then offers the URI to the
 * registered loaders in priority order, trying the scheme's extensions when the URI has none.
 * Loaded resources are counted as alive; unloading one that is still held elsewhere makes it dead,
 * and a later load can bring it back. Counting loaders record the calls they get and act by their
 * mode, so tests can check which loader was asked, and with what. The manager must be shut down
 * before those loaders go away.
 */
#include "engine/resources/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/testing/log_capture.h"
#include "engine/resources/testing/counting_loader.h"

namespace engine {
namespace {

using testing::CountingLoader;
using testing::LogCapture;
using Mode = CountingLoader::Mode;

// Describes one scheme for setAppendExtensions: the extensions to try, in order, when a URI of
// that scheme has none.
Files::SchemeInfo scheme(const std::string& name, std::vector<std::string> extensions) {
    Files::SchemeInfo info;
    info.scheme = name;
    info.mode = "r";
    info.append_extensions = std::move(extensions);
    return info;
}

class ResourcesTest : public ::testing::Test {
protected:
    // Resources made here name the fixture's loaders: the manager goes first.
    void TearDown() override { Resources::shutdown(); }

    Resources& resources = Resources::get();
    // png declines what it is offered and jpg makes a resource, so with both registered a test can
    // see the search pass from one to the other.
    CountingLoader png{Mode::Unhandled};
    CountingLoader jpg{Mode::InsertAlive};
    LogCapture log;
};

TEST_F(ResourcesTest, ExtensionlessUriTriesTheSchemesExtensionsInOrder) {
    resources.registerExtensionLoader("png", &png, 50);
    resources.registerExtensionLoader("jpg", &jpg, 50);
    resources.setAppendExtensions({scheme("app", {"png", "jpg"})});

    auto x = resources.load("app://x");
    ASSERT_TRUE(x);
    ASSERT_EQ(png.loads, 1);
    // Loaders get two URIs: the one requested, which names the resource, and the one with the
    // extension, which names the file to read.
    EXPECT_EQ(png.requestedUris[0].toString(), "app://x");
    EXPECT_EQ(png.fileUris[0].toString(), "app://x.png");
    ASSERT_EQ(jpg.loads, 1);
    EXPECT_EQ(jpg.requestedUris[0].toString(), "app://x");
    EXPECT_EQ(jpg.fileUris[0].toString(), "app://x.jpg");
    // Named by the request, not by the file it came from.
    EXPECT_EQ(x->getUri().toString(), "app://x");
    EXPECT_TRUE(log.contains("Resources::load - 'app://x.jpg'")) << log.joined();

    // Known now: the second request is answered through getExisting, with no load.
    log.clear();
    EXPECT_EQ(resources.load("app://x"), x);
    EXPECT_EQ(jpg.loads, 1);
    EXPECT_EQ(png.loads, 1);
    // The loader that made the resource is asked to confirm it on the repeated request, which lets
    // it answer without loading.
    EXPECT_EQ(jpg.existingCalls, 1);
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST_F(ResourcesTest, LoadLogTextsAndTheQuietFlag) {
    resources.registerExtensionLoader("jpg", &jpg, 50);
    resources.setAppendExtensions({scheme("app", {"jpg"})});
    struct Row {
        const char* uri;
        bool quiet;
        bool loads;
        const char* text;  // null: no log line at all
    };
    // One failure for a scheme with no extensions to try, one for an extension with no loader, and
    // successes with and without an extension. Quiet suppresses the text in both outcomes, not
    // just the errors.
    const Row rows[] = {
        {"other://x", false, false,
         "Resources::load - Error loading 'other://x':  No extension on URI and manifest provides no "
         "additional "
         "extensions to try"},
        {"other://x", true, false, nullptr},
        {"app://y.png", false, false, "Resources::load - Unable to load 'app://y.png'"},
        {"app://y.png", true, false, nullptr},
        {"app://z.jpg", false, true, "Resources::load - 'app://z.jpg'"},
        {"app://w", true, true, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.uri) + (row.quiet ? " quiet" : ""));
        log.clear();
        EXPECT_EQ(static_cast<bool>(resources.load(row.uri, nullptr, row.quiet)), row.loads);
        if (row.text) {
            // Exactly one line: a load must not log both a failure and a success.
            ASSERT_EQ(log.lines().size(), 1u) << log.joined();
            EXPECT_EQ(log.lines()[0], row.text);
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        }
    }
}

TEST_F(ResourcesTest, AHandledEmptyResultEndsTheSearchAsASuccess) {
    CountingLoader empty(Mode::HandledEmpty);
    resources.registerExtensionLoader("png", &empty, 50);
    resources.registerExtensionLoader("png", &jpg, 50);
    // The loader reports the request as handled but gives no resource. The caller gets an empty
    // pointer, yet the search stops before jpg, which has the same priority, and the log carries
    // the success text.
    EXPECT_FALSE(resources.load("app://a.png"));
    EXPECT_EQ(empty.loads, 1);
    EXPECT_EQ(jpg.loads, 0);
    EXPECT_TRUE(log.contains("Resources::load - 'app://a.png'")) << log.joined();
    EXPECT_FALSE(log.contains("Unable"));
}

TEST_F(ResourcesTest, AFailedUriIsAnsweredEmptyWithoutAskingAnyLoader) {
    CountingLoader failing(Mode::FailOnce);
    resources.registerExtensionLoader("png", &failing, 50);
    EXPECT_FALSE(resources.load("app://bad.png"));
    EXPECT_EQ(failing.loads, 1);
    EXPECT_TRUE(log.contains("Resources::load - Unable to load 'app://bad.png'"));

    log.clear();
    // Zeroed so that the checks below count only the calls made after the first failure.
    failing.loads = 0;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(resources.load("app://bad.png"));
    // Passing different options does not get round the remembered failure; the URI alone decides.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(resources.load(URI("app://bad.png"), OptionValue(1)));
    EXPECT_EQ(failing.loads, 0);
    // The remembered failure is answered before any loader is involved, so not even getExisting is
    // called.
    EXPECT_EQ(failing.existingCalls, 0);
    EXPECT_TRUE(log.lines().empty()) << log.joined();

    // Until the marker is unloaded.
    resources.unload(URI("app://bad.png"));
    EXPECT_FALSE(resources.load("app://bad.png"));
    // One call since the counter was zeroed: unloading made the manager forget the failure and ask
    // the loader again.
    EXPECT_EQ(failing.loads, 1);
}

TEST_F(ResourcesTest, AGivenLoaderIsCalledDirectly) {
    resources.registerExtensionLoader("png", &png, 50);
    auto first = resources.load("app://a.png", &jpg);
    ASSERT_TRUE(first);
    // No lookup of what is loaded, no log text: a second call loads again.
    auto second = resources.load("app://a.png", &jpg);
    EXPECT_EQ(jpg.loads, 2);
    EXPECT_EQ(png.loads, 0);
    // Two separate objects for the same URI. Passing a loader bypasses sharing, so callers who
    // need one instance have to go through the registered loaders.
    EXPECT_NE(first, second);
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST_F(ResourcesTest, BuiltinUrisAreRoutedByPath) {
    resources.registerBuiltinLoader("sprite", &jpg, 50);
    resources.registerExtensionLoader("png", &png, 50);
    auto sprite = resources.load("builtin://sprite");
    ASSERT_TRUE(sprite);
    EXPECT_EQ(jpg.fileUris.at(0).toString(), "builtin://sprite");
    // A builtin URI is matched by its path alone. The .png ending does not send it to the png
    // extension loader, and neither this failure nor the success above is logged.
    EXPECT_FALSE(resources.load("builtin://nothing.png"));
    EXPECT_EQ(png.loads, 0);
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST_F(ResourcesTest, RegistrationKeepsAStablePriorityOrder) {
    CountingLoader a, b, c;
    resources.registerExtensionLoader("k", &a, 50);
    resources.registerExtensionLoader("k", &b, 50);
    resources.registerExtensionLoader("k", &c, 10);
    // A null loader is ignored. With priority 0 it would otherwise sort to the front.
    resources.registerExtensionLoader("k", nullptr, 0);
    // Reads the current order on each call, so the same lambda serves after every registration
    // below.
    auto order = [&] {
        std::vector<ResourceLoader*> out;
        for (const auto& entry : resources.getExtensionLoaders("k")) out.push_back(entry.loader);
        return out;
    };
    // Lower numbers come first: c at 10 precedes a and b at 50, which keep their order of
    // registration.
    EXPECT_EQ(order(), (std::vector<ResourceLoader*>{&c, &a, &b}));
    // Registered again: only the priority changes, then the stable sort moves it.
    resources.registerExtensionLoader("k", &a, 50);
    EXPECT_EQ(order(), (std::vector<ResourceLoader*>{&c, &a, &b}));
    // c now ties with the others at 50 but already stands first, and a stable sort leaves it
    // there.
    resources.registerExtensionLoader("k", &c, 50);
    EXPECT_EQ(order(), (std::vector<ResourceLoader*>{&c, &a, &b}));
    resources.registerExtensionLoader("k", &a, 90);
    // At 90, a moves behind both loaders at 50.
    EXPECT_EQ(order(), (std::vector<ResourceLoader*>{&c, &b, &a}));
    EXPECT_TRUE(resources.getExtensionLoaders("none").empty());
    // Builtin and extension loaders are kept apart, so the key k is unknown here.
    EXPECT_TRUE(resources.getBuiltinLoaders("k").empty());

    // Offers follow the order: the first one to handle wins.
    a.mode = b.mode = Mode::InsertAlive;
    c.mode = Mode::Unhandled;
    ASSERT_TRUE(resources.load("app://q.k"));
    EXPECT_EQ(c.loads, 1);
    EXPECT_EQ(b.loads, 1);
    EXPECT_EQ(a.loads, 0);
}

TEST_F(ResourcesTest, AppendExtensionsReplacedOnlyByNonEmptyLists) {
    resources.registerExtensionLoader("jpg", &jpg, 50);
    resources.setAppendExtensions({scheme("app", {"jpg"})});
    resources.setAppendExtensions({scheme("app", {}), scheme("other", {"png"})});
    EXPECT_TRUE(resources.load("app://kept"));
    // A non-empty list replaces the old one and does not add to it. Only png is tried now, and no
    // loader is registered for it.
    resources.setAppendExtensions({scheme("app", {"png"})});
    EXPECT_FALSE(resources.load("app://replaced"));
}

TEST_F(ResourcesTest, DeadResourcesAreRevivedAsTheSameObjectAndRejoinTheirGroup) {
    auto group = std::make_shared<ResourceGroup>("app");
    resources.addResourceGroup(group);
    resources.registerExtensionLoader("jpg", &jpg, 50);

    auto held = resources.load("app://a.jpg");
    ASSERT_TRUE(held);
    ASSERT_EQ(group->getResources().size(), 1u);

    // held still refers to the resource, so it cannot be deleted and moves from alive to dead.
    resources.unload(URI("app://a.jpg"));
    EXPECT_TRUE(
        log.contains("Resources:unload - 'app://a.jpg' will be deleted once all external references are "
                     "deleted"))
        << log.joined();
    EXPECT_EQ(resources.getAliveCount(), 0u);
    EXPECT_EQ(resources.getDeadCount(), 1u);

    auto again = resources.load("app://a.jpg");
    // Same object and still one loader call: a revival must not make a second copy while the first
    // is in use.
    EXPECT_EQ(again, held);
    EXPECT_EQ(jpg.loads, 1);
    EXPECT_TRUE(log.contains("Resources - promoting 'app://a.jpg' back to alive list"));
    EXPECT_EQ(resources.getAliveCount(), 1u);
    EXPECT_EQ(resources.getDeadCount(), 0u);
    // Rejoining appends a new entry and leaves the first in place, so a group can list the same
    // resource twice.
    ASSERT_EQ(group->getResources().size(), 2u);
    EXPECT_EQ(group->getResources()[1].lock(), held);

    // Once the last holder is gone, the dead entry yields nothing and is dropped.
    resources.unload(URI("app://a.jpg"));
    held.reset();
    again.reset();
    // A dead entry does not keep its resource alive. This lookup finds the object gone and removes
    // the entry on the way.
    EXPECT_FALSE(resources.findLoaded(URI("app://a.jpg")));
    EXPECT_EQ(resources.getDeadCount(), 0u);
}

TEST_F(ResourcesTest, UnloadCountsOutsideReferencesAgainstAThreshold) {
    resources.registerExtensionLoader("jpg", &jpg, 50);
    struct Row {
        const char* what;
        bool byResource;
        bool extraHolder;
        bool immediately;
        bool dead;
    };
    // Unloading by URI tolerates no outside reference, so the caller's own pointer is enough to
    // make the resource dead. Unloading by resource allows for the pointer passed in, and it takes
    // another holder to do so. With immediately set, the resource is dropped from both counts even
    // while held.
    const Row rows[] = {
        {"by uri, caller holds", false, false, false, true},
        {"by uri, caller holds, immediately", false, false, true, false},
        {"by resource, only the caller", true, false, false, false},
        {"by resource, another holder", true, true, false, true},
        {"by resource, another holder, immediately", true, true, true, false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        // A new URI per row keeps a resource from an earlier row from being found again.
        const std::string uri = "app://r" + std::to_string(n++) + ".jpg";
        auto resource = resources.load(uri);
        ASSERT_TRUE(resource);
        std::shared_ptr<Resource> other = row.extraHolder ? resource : nullptr;
        if (row.byResource)
            resources.unload(resource, row.immediately);
        else
            resources.unload(URI(uri), row.immediately);
        // The resource leaves the alive set in all five rows; what differs is whether it is then
        // counted as dead.
        EXPECT_FALSE(resources.getAliveCount());
        EXPECT_EQ(resources.getDeadCount(), row.dead ? 1u : 0u);
        EXPECT_EQ(log.contains("Resources:unload - Deleted '" + uri + "'"), !row.dead) << log.joined();
        // Clears any dead entry so that the next row starts from zero.
        resources.unloadAll();
    }
    // Nothing to unload: no effect, no text.
    log.clear();
    resources.unload(URI("app://none.jpg"));
    resources.unload(std::shared_ptr<Resource>());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ResourcesTest, UnloadingUnreferencedResourcesKeepsBuiltinOnes) {
    resources.registerExtensionLoader("jpg", &jpg, 50);
    resources.registerBuiltinLoader("white", &jpg, 50);
    // The result is not kept, so this builtin resource has no holder, just like unused.jpg below.
    // Only its scheme saves it.
    ASSERT_TRUE(resources.load("builtin://white"));
    ASSERT_TRUE(resources.load("app://unused.jpg"));
    auto used = resources.load("app://used.jpg");
    auto deadButAlive = resources.load("app://dead.jpg");
    resources.unload(URI("app://dead.jpg"));
    {
        // Unloaded while held, then released at the end of the block, which leaves a dead entry
        // whose object is gone.
        auto gone = resources.load("app://gone.jpg");
        resources.unload(URI("app://gone.jpg"));
    }
    // Both dead.jpg and the vanished gone.jpg are counted; entries are not dropped at the moment
    // their object dies.
    ASSERT_EQ(resources.getDeadCount(), 2u);

    resources.unloadUnreferencedResources();
    EXPECT_TRUE(resources.findLoaded(URI("builtin://white")));
    EXPECT_TRUE(resources.findLoaded(URI("app://used.jpg")));
    // white and used.jpg stay alive and unused.jpg is dropped. Of the two dead entries, dead.jpg
    // remains because deadButAlive still holds it.
    EXPECT_EQ(resources.getAliveCount(), 2u);
    EXPECT_EQ(resources.getDeadCount(), 1u);
    EXPECT_EQ(resources.findLoaded(URI("app://dead.jpg")), deadButAlive);
    EXPECT_FALSE(resources.findLoaded(URI("app://unused.jpg")));
}

TEST_F(ResourcesTest, UnloadByPatternMovesHeldResourcesToTheDeadMap) {
    resources.registerExtensionLoader("jpg", &jpg, 50);
    auto held = resources.load("app://ui/held.jpg");
    resources.load("app://ui/free.jpg");
    resources.load("app://world/keep.jpg");
    resources.load("other://ui/keep.jpg");

    resources.unload("app", "ui/.*");
    EXPECT_EQ(resources.getAliveCount(), 2u);
    EXPECT_EQ(resources.getDeadCount(), 1u);
    EXPECT_EQ(resources.findLoaded(URI("app://ui/held.jpg")), held);
    // The pattern must match the whole path.
    resources.unload("app", "world");
    EXPECT_TRUE(resources.findLoaded(URI("app://world/keep.jpg")));

    log.clear();
    // An invalid pattern is logged once and unloads nothing.
    resources.unload("app", "(");
    EXPECT_EQ(log.count("Resources::unload - error compiling regex: '"), 1u) << log.joined();
    EXPECT_TRUE(resources.findLoaded(URI("app://world/keep.jpg")));
}

TEST_F(ResourcesTest, TheLastAddedAcceptingGroupWins) {
    resources.registerExtensionLoader("jpg", &jpg, 50);
    resources.registerBuiltinLoader("white", &jpg, 50);
    CountingLoader failing(Mode::FailOnce);
    resources.registerExtensionLoader("png", &failing, 50);

    auto all = std::make_shared<ResourceGroup>(".*");
    auto ui = std::make_shared<ResourceGroup>("app", "ui/.*");
    auto world = std::make_shared<ResourceGroup>("app", "world/.*");
    auto none = std::make_shared<ResourceGroup>("nothing");
    // The order of adding matters: the catch-all goes in first, so the more specific groups added
    // after it are preferred.
    for (auto& g : {all, ui, world, none}) resources.addResourceGroup(g);
    // A null group is ignored.
    resources.addResourceGroup(nullptr);

    auto a = resources.load("app://ui/a.jpg");
    auto b = resources.load("app://world/b.jpg");
    auto c = resources.load("other://c.jpg");
    auto w = resources.load("builtin://white");
    resources.load("app://ui/failed.png");  // its marker joins no group
    ASSERT_EQ(ui->getResources().size(), 1u);
    EXPECT_EQ(ui->getResources()[0].lock(), a);
    ASSERT_EQ(world->getResources().size(), 1u);
    EXPECT_EQ(world->getResources()[0].lock(), b);
    // Only c. a and b went to later groups, and the builtin white joined none, although the scheme
    // pattern .* would match it.
    ASSERT_EQ(all->getResources().size(), 1u);
    EXPECT_EQ(all->getResources()[0].lock(), c);
    EXPECT_TRUE(none->getResources().empty());

    // Without the ui group, the next match is the catch-all.
    resources.removeResourceGroup(ui);
    // Removing a group a second time, or removing null, has no effect.
    resources.removeResourceGroup(ui);
    resources.removeResourceGroup(nullptr);
    auto d = resources.load("app://ui/d.jpg");
    EXPECT_EQ(all->getResources().back().lock(), d);
    // all, world and none are left of the four.
    EXPECT_EQ(resources.getResourceGroups().size(), 3u);

    // Unloading a group: members still held move to the dead map.
    c.reset();
    // c was released just above, so it vanishes. d is still held and can be found.
    resources.unload(*all);
    EXPECT_FALSE(resources.findLoaded(URI("other://c.jpg")));
    EXPECT_EQ(resources.findLoaded(URI("app://ui/d.jpg")), d);
    // Removing the ui group earlier did not unload its member.
    EXPECT_TRUE(resources.findLoaded(URI("app://ui/a.jpg")));
}

TEST_F(ResourcesTest, AGroupWithABrokenPatternAcceptsNothing) {
    resources.registerExtensionLoader("jpg", &jpg, 50);
    auto fallback = std::make_shared<ResourceGroup>("app");
    // Added before the broken groups, which would therefore be preferred if they accepted
    // anything.
    resources.addResourceGroup(fallback);
    // The constructor logs the bad pattern and still yields an object, one that accepts no URI.
    // The scheme and the path have separate error texts, each expected once.
    auto brokenScheme = std::make_shared<ResourceGroup>("[a-");
    auto brokenPath = std::make_shared<ResourceGroup>("app", "(ui");
    EXPECT_EQ(log.count("ResourceGroup::ResourceGroup(scheme_regex) - error compiling regex: '"), 1u) << log.joined();
    EXPECT_EQ(log.count("ResourceGroup::ResourceGroup(scheme_path) - error compiling regex: '"), 1u);
    resources.addResourceGroup(brokenScheme);
    resources.addResourceGroup(brokenPath);

    auto a = resources.load("app://ui");
    auto b = resources.load("app://ui.jpg");
    EXPECT_TRUE(brokenScheme->getResources().empty());
    EXPECT_TRUE(brokenPath->getResources().empty());
    EXPECT_EQ(fallback->getResources().size(), 1u);
    EXPECT_FALSE(brokenScheme->accepts(URI("app://x")));
    EXPECT_FALSE(brokenPath->accepts(URI("app://ui")));
    EXPECT_TRUE(fallback->accepts(URI("app://ui")));
}

TEST_F(ResourcesTest, MemorySizeCountsAliveAndLivingDeadResources) {
    resources.registerExtensionLoader("jpg", &jpg, 50);
    auto a = resources.load("app://a.jpg");
    auto b = resources.load("app://b.jpg");
    resources.load("app://c.jpg");
    // Gives a a size of its own; the others keep the base size, sizeof(Resource).
    static_cast<testing::RecordingResource&>(*a).memorySize = 1000;
    resources.unload(URI("app://a.jpg"));
    resources.unload(URI("app://b.jpg"));
    // b was already dead, and now its object is gone too, so it adds nothing. The sum is 1000 for
    // a, dead but held, plus sizeof(Resource) for c, which is alive.
    b.reset();
    EXPECT_EQ(resources.getMemorySize(), static_cast<int32_t>(1000 + sizeof(Resource)));

    resources.unloadAll();
    EXPECT_EQ(resources.getAliveCount() + resources.getDeadCount(), 0u);
    EXPECT_EQ(resources.getMemorySize(), 0);
    // After unloadAll no reference remains in the manager, only the test's own.
    EXPECT_EQ(a.use_count(), 1);
}

TEST_F(ResourcesTest, ANestedLoadDoesNotChangeTheOuterLoadsOptions) {
    resources.registerExtensionLoader("jpg", &jpg, 50);
    CountingLoader outer(Mode::InsertAlive);
    resources.registerExtensionLoader("outer", &outer, 50);
    // Starts a second load with the value 7 while the outer load is still running with 3.
    outer.onLoad = [](Resources& r, const URI&, const ResourceOptions&) { r.load("app://inner.jpg", OptionValue(7)); };

    ASSERT_TRUE(resources.load("app://a.outer", OptionValue(3)));
    ASSERT_EQ(outer.optionsAtEnd.size(), 1u);
    // Taken at the end of the outer load, after the nested one. Options kept in one shared place
    // would read 7 here.
    EXPECT_EQ(outer.optionsAtEnd[0].value.asInt(), 3);
    EXPECT_EQ(jpg.optionsAtStart.at(0).value.asInt(), 7);
    // A bare value is passed on as a list of one option with an empty name.
    EXPECT_TRUE(jpg.optionsAtStart[0].name.empty());

    // The form without options hands an empty list; lists are passed as given.
    resources.load("app://b.jpg");
    EXPECT_TRUE(jpg.optionsAtStart.empty());
    resources.load("app://c.jpg", ResourceOptions{{"mipmaps", true}, {"format", 2}});
    ASSERT_EQ(jpg.optionsAtStart.size(), 2u);
    EXPECT_EQ(jpg.optionsAtStart[1].name, "format");
}

TEST_F(ResourcesTest, LoadFromDataIsOfferedByKeyAndEntersNothing) {
    CountingLoader declines(Mode::Unhandled);
    // Loading from data uses the extension table, with the key in place of an extension. declines
    // is at 10, so it is asked before jpg at 50.
    resources.registerExtensionLoader("image", &declines, 10);
    resources.registerExtensionLoader("image", &jpg, 50);
    auto made = resources.loadFromData("image", std::any(42), OptionValue(TextureOptions{1, true, false}));
    ASSERT_TRUE(made);
    EXPECT_EQ(declines.dataLoads, 1);
    EXPECT_EQ(jpg.dataLoads, 1);
    ASSERT_EQ(jpg.optionsAtStart.size(), 1u);
    // Index 9 is the texture options alternative, so the value arrived without conversion.
    EXPECT_EQ(jpg.optionsAtStart[0].value.index(), 9u);
    // What is made from data has no URI to be found by, so it is not counted as alive; the caller
    // alone owns it.
    EXPECT_EQ(resources.getAliveCount(), 0u);
    EXPECT_FALSE(resources.loadFromData("unknown", {}, OptionValue()));
    // With a loader given, the key needs no registration.
    EXPECT_TRUE(resources.loadFromData("anything", {}, OptionValue(), &jpg));
    EXPECT_EQ(jpg.dataLoads, 2);
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST_F(ResourcesTest, PurgeDropsOnlyGoneTrackedResources) {
    CountingLoader tracker(Mode::Track);
    std::vector<std::shared_ptr<Resource>> kept;
    for (int i = 0; i < 6; ++i) {
        auto r = resources.load(URI("app://t" + std::to_string(i)), &tracker);
        // Keeps the resources made for 1, 3 and 5; those for 0, 2 and 4 die at the end of their
        // iteration.
        if (i % 2) kept.push_back(r);
    }
    resources.track(kept[0]);
    // Six loads plus the second entry for kept[0]. Tracking does not keep a resource alive, but a
    // gone one is counted until the purge.
    EXPECT_EQ(resources.getTrackedCount(), 7u);
    // Drops the three gone entries, leaving three survivors and one duplicate.
    resources.purgeTracked();
    // Duplicates are kept as they are.
    EXPECT_EQ(resources.getTrackedCount(), 4u);
    // The survivors are still reached by a dependency-order walk.
    std::vector<Resource*> seen;
    resources.forEachInDependencyOrder([&](Resource& r) { seen.push_back(&r); }, true);
    // Sorted because only the set of visited resources matters here. The walk must visit kept[0]
    // once although it is tracked twice.
    std::sort(seen.begin(), seen.end());
    std::vector<Resource*> expected{kept[0].get(), kept[1].get(), kept[2].get()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

// ---- Deferred calls ----

TEST_F(ResourcesTest, DeferredCallsQueuedWhileRunningRunInTheSamePass) {
    std::vector<int> order;
    resources.defer([&] {
        order.push_back(1);
        resources.defer([&] {
            order.push_back(3);
            resources.defer([&] { order.push_back(4); });
        });
    });
    resources.defer([&] { order.push_back(2); });
    // An empty function is ignored, so the count below is 2.
    resources.defer(nullptr);
    EXPECT_EQ(resources.getDeferredCount(), 2u);
    EXPECT_TRUE(order.empty());
    resources.runDeferred();
    // The call that adds 3 is queued by the first call while 2 is already waiting, so it runs
    // after 2. It then queues 4, which still runs in this pass.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(resources.getDeferredCount(), 0u);
    resources.runDeferred();
    EXPECT_EQ(order.size(), 4u);
}

TEST_F(ResourcesTest, AThrowingDeferredCallIsLoggedAndNothingRunsTwice) {
    std::vector<int> order;
    resources.defer([&] { order.push_back(1); });
    // The exception must stay inside runDeferred: it is logged, and the call queued after it still
    // runs.
    resources.defer([&] { throw std::runtime_error("glDeleteTextures failed"); });
    resources.defer([&] { order.push_back(3); });
    resources.runDeferred();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_TRUE(log.contains("glDeleteTextures failed")) << log.joined();
    // The queue was emptied despite the exception, so a second pass repeats neither the thrower
    // nor its neighbours.
    resources.runDeferred();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST_F(ResourcesTest, ANestedRunDeferredLeavesTheWorkToTheRunningPass) {
    std::vector<int> order;
    resources.defer([&] {
        order.push_back(1);
        // Called from inside a running pass, this must return without doing the work. Starting the
        // queue again from the front would run this same call once more.
        resources.runDeferred();
    });
    resources.defer([&] { order.push_back(2); });
    resources.runDeferred();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ResourcesShutdown, QueuedCallsAreDroppedAndLateOnesRunAtOnce) {
    auto journal = testing::makeJournal();
    // The loader and the counters live outside the inner block because shutdown, called after it,
    // still uses them.
    CountingLoader loader(Mode::InsertAlive, journal);
    int queuedRuns = 0;
    int lateRuns = 0;
    {
        Resources& resources = Resources::get();
        resources.registerExtensionLoader("jpg", &loader, 50);
        resources.load("app://a.jpg");
        resources.defer([&] { ++queuedRuns; });
        // A resource whose deletion is deferred, as GPU resources do; it goes with the maps.
        struct Deferring {
            int* runs;
            ~Deferring() {
                // Copies the pointer and does not capture this, since the call may run after the
                // object is gone.
                Resources::get().defer([r = runs] { ++*r; });
            }
        };
        auto holder = std::make_shared<Deferring>(Deferring{&lateRuns});
        // The queued function holds a reference, and after the reset below it is the only one.
        // Dropping the queue at shutdown therefore destroys the object, whose destructor defers a
        // call in the middle of shutdown.
        resources.defer([holder] {});
        holder.reset();
        lateRuns = 0;
    }
    Resources::shutdown();
    EXPECT_EQ(queuedRuns, 0);
    // That late call ran at once; left in a queue that is being dropped, it would have been lost
    // and its cleanup with it.
    EXPECT_EQ(lateRuns, 1);
    // The loaded resource is destroyed by the shutdown, and just once.
    EXPECT_EQ(*journal, (std::vector<std::string>{"destroy app://a.jpg"}));
}

}  // namespace
}  // namespace engine

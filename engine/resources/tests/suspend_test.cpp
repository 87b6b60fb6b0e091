/*
 * Exercises the suspend and resume passes of Resources over graphs of dependent resources. The
 * tests place some resources in the manager's maps and leave others reachable only through
 * dependencies, run a pass, then read the outcome from the loader's counters, the suspended flags
 * or the shared journal. A resource has to be suspended before what it depends on and resumed
 * after it. The manager is shared through Resources::get(), so it is shut down after each test and
 * the next get() starts with a fresh one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/testing/log_capture.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/counting_loader.h"

namespace engine {
namespace {

using testing::CountingLoader;
using testing::RecordingResource;
using Mode = CountingLoader::Mode;

class SuspendTest : public ::testing::Test {
protected:
    // Runs once the test body's local references are gone but before the fixture's members are
    // destroyed, so the manager goes away while the loader and journal still exist.
    void TearDown() override { Resources::shutdown(); }

    // A resource made in code, as hardware buffers are: tracked, not named by URI.
    std::shared_ptr<Resource> makeTracked(const std::string& name) {
        auto r = std::make_shared<RecordingResource>(&loader, URI(), journal, name);
        resources.track(r);
        return r;
    }
    std::shared_ptr<Resource> makeAlive(const std::string& uri) {
        auto r = std::make_shared<RecordingResource>(&loader, URI(uri), journal);
        resources.insertAlive(r);
        return r;
    }
    // Position of an entry in the journal, -1 when absent.
    long at(const std::string& entry) const {
        // Finds the first occurrence only. A missing entry gives -1, which would pass as the
        // smaller side of an EXPECT_LT, so the order checks are paired with a count of entries or
        // loader calls.
        auto it = std::find(journal->begin(), journal->end(), entry);
        return it == journal->end() ? -1 : it - journal->begin();
    }
    size_t entries(const std::string& prefix) const {
        return std::count_if(journal->begin(), journal->end(),
                             [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }

    // Must stay above the loader: members are initialised in declaration order, and the loader
    // takes the journal in its constructor.
    testing::Journal journal = testing::makeJournal();
    CountingLoader loader{Mode::InsertAlive, journal};
    Resources& resources = Resources::get();
    testing::LogCapture log;
};

TEST_F(SuspendTest, AMeshGoesBeforeItsBuffersAndComesBackAfterThem) {
    auto mesh = makeAlive("app://mesh.obj");
    auto vertices = makeTracked("vertices");
    auto indices = makeTracked("indices");
    mesh->addDependency(vertices);
    mesh->addDependency(indices);
    // The buffers are known to the manager only as dependencies of the mesh.
    resources.purgeTracked();
    // Observes the buffer without owning it. After the resets below, the mesh's dependency list is
    // what keeps it alive for the later lock().
    std::weak_ptr<Resource> weakVertices = vertices;
    vertices.reset();
    indices.reset();

    resources.suspendAll();
    ASSERT_EQ(entries("suspend "), 3u) << ::testing::PrintToString(*journal);
    EXPECT_LT(at("suspend app://mesh.obj"), at("suspend vertices"));
    EXPECT_LT(at("suspend app://mesh.obj"), at("suspend indices"));
    EXPECT_TRUE(mesh->isSuspended());
    EXPECT_TRUE(weakVertices.lock()->isSuspended());

    resources.resumeAll();
    ASSERT_EQ(entries("resume "), 3u) << ::testing::PrintToString(*journal);
    EXPECT_LT(at("resume vertices"), at("resume app://mesh.obj"));
    EXPECT_LT(at("resume indices"), at("resume app://mesh.obj"));
    EXPECT_FALSE(mesh->isSuspended());
}

TEST_F(SuspendTest, ADeepChainKeepsItsOrder) {
    // Long enough that a recursive walk would exhaust the stack; ordered end to end.
    std::vector<std::shared_ptr<Resource>> chain{makeAlive("app://top")};
    for (int i = 0; i < 20000; ++i) {
        chain.push_back(std::make_shared<RecordingResource>(&loader, URI(), nullptr, std::to_string(i)));
        // Links the previous element to the new one, so only the top is in the manager and the
        // rest are reached through it.
        chain[chain.size() - 2]->addDependency(chain.back());
    }
    std::vector<std::string> order;
    // Passing true visits dependencies first: the deepest link, "19999", leads and the top comes
    // last.
    ASSERT_TRUE(resources.forEachInDependencyOrder(
        [&](Resource& r) { order.push_back(static_cast<RecordingResource&>(r).getName()); }, true));
    ASSERT_EQ(order.size(), 20001u);
    EXPECT_EQ(order.front(), "19999");
    EXPECT_EQ(order.back(), "app://top");
    // Unlinked before release: destroying the chain from the top would recurse as deep.
    resources.unloadAll();
    // The vector still owns each link here, so removing a dependency destroys nothing; the links
    // are then freed one by one with the vector.
    for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->removeDependency(chain[i + 1]);
}

TEST_F(SuspendTest, SuspendAndResumeRunOncePerBackgroundPeriod) {
    auto a = makeAlive("app://a");
    auto b = makeTracked("b");
    resources.suspendAll();
    // Both resources are already suspended, so the count stays at 2, one for each.
    resources.suspendAll();
    EXPECT_EQ(loader.suspends, 2);
    resources.resumeAll();
    EXPECT_EQ(loader.resumes, 2);
    resources.resumeAll();
    EXPECT_EQ(loader.resumes, 2);

    // Made while in the background: never suspended, so not resumed.
    resources.suspendAll();
    auto late = makeAlive("app://late");
    resources.resumeAll();
    EXPECT_EQ(entries("resume app://late"), 0u);
    EXPECT_EQ(loader.suspends, 4);
    EXPECT_EQ(loader.resumes, 4);
}

TEST_F(SuspendTest, WhatIsVisited) {
    auto held = makeAlive("app://dead-but-held");
    { auto gone = makeAlive("app://dead-and-gone"); }
    resources.unload(URI("app://dead-but-held"));
    resources.unload(URI("app://dead-and-gone"));
    // The dead-and-gone entry is still in the dead map; its resource is not.
    resources.insertAlive(std::make_shared<NullResource>(&NullLoader::instance(), URI("app://failed")));
    auto withMarker = makeAlive("app://with-marker");
    withMarker->addDependency(std::make_shared<NullResource>(&NullLoader::instance(), URI("app://marker")));
    auto tracked = makeTracked("tracked");
    // Known only as a dependency of a tracked resource.
    auto buffer = std::make_shared<RecordingResource>(&loader, URI(), journal, "buffer");
    tracked->addDependency(buffer);
    { makeTracked("tracked-gone"); }

    std::vector<Resource*> visited;
    EXPECT_TRUE(resources.forEachInDependencyOrder([&](Resource& r) { visited.push_back(&r); }, false));
    // The order among unrelated resources is not part of the expectation, so both lists are sorted
    // by address. Comparing whole vectors also catches a resource visited twice.
    std::sort(visited.begin(), visited.end());
    std::vector<Resource*> expected{held.get(), withMarker.get(), tracked.get(), buffer.get()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(visited, expected);
}

TEST_F(SuspendTest, ACycleIsLoggedAndVisitsNothing) {
    auto a = makeAlive("app://a");
    auto b = makeAlive("app://b");
    auto c = makeAlive("app://c");
    a->addDependency(b);
    b->addDependency(a);
    resources.suspendAll();
    EXPECT_TRUE(log.contains("The graph must be a DAG.")) << log.joined();
    EXPECT_EQ(loader.suspends, 0);
    // c is outside the cycle, yet it is left alone too: a cycle cancels the whole pass before the
    // first callback.
    EXPECT_FALSE(c->isSuspended());
    EXPECT_FALSE(resources.forEachInDependencyOrder([](Resource&) { FAIL(); }, true));

    // Broken up, the next pass works (and frees the cycle's memory).
    a->removeDependency(b);
    // Only b -> a remains, so b is now the dependent and goes first. The failed pass marked
    // nothing as suspended, which is why three calls are counted here.
    resources.suspendAll();
    EXPECT_EQ(loader.suspends, 3);
    EXPECT_LT(at("suspend app://b"), at("suspend app://a"));
}

TEST_F(SuspendTest, UnloadingFromInsideASuspendIsSafe) {
    // Held by the maps only: unloading it from inside its own suspend drops the
    // maps' last reference while the pass is still running.
    auto mesh = makeAlive("app://mesh");
    mesh->addDependency(makeAlive("app://buffer"));
    mesh.reset();
    loader.onSuspend = [](Resources& r, Resource& resource) {
        r.unload(URI(resource.getUri()));
        r.unloadUnreferencedResources();
    };
    resources.suspendAll();
    EXPECT_EQ(loader.suspends, 2);
    EXPECT_EQ(resources.getAliveCount(), 0u);
    // Both resources are really freed, so the pass keeps no reference once it has finished.
    EXPECT_EQ(entries("destroy "), 2u);
    EXPECT_LT(at("suspend app://mesh"), at("suspend app://buffer"));
}

TEST_F(SuspendTest, TheLoaderGetsASharedReferenceToTheResource) {
    auto a = makeAlive("app://a");
    std::shared_ptr<Resource> seen;
    loader.onSuspend = [&](Resources&, Resource& r) { seen = r.shared_from_this(); };
    resources.suspendResource(*a);
    EXPECT_EQ(seen, a);
    EXPECT_TRUE(a->isSuspended());
    resources.resumeResource(*a);
    // The second call finds the resource already resumed and does not reach the loader.
    resources.resumeResource(*a);
    EXPECT_EQ(loader.resumes, 1);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// The suspended state lives in the resource, not in the manager, so a new manager can resume what
// an earlier one suspended. No fixture is used, hence the explicit shutdown calls.
TEST(SuspendAcrossManagers, AResourceThatOutlivesItsManagerIsVisitedByTheNext) {
    CountingLoader loader;
    auto survivor = std::make_shared<RecordingResource>(&loader, URI("app://survivor"));
    Resources::get().insertAlive(survivor);
    Resources::get().suspendAll();
    Resources::shutdown();

    Resources::get().insertAlive(survivor);
    Resources::get().resumeAll();
    EXPECT_EQ(loader.resumes, 1);
    EXPECT_FALSE(survivor->isSuspended());
    // Has to run before the local loader goes out of scope, since the resource was built with a
    // pointer to it.
    Resources::shutdown();
}

}  // namespace
}  // namespace engine

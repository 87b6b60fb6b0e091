/*
 * Tests the resource base class: its dependency storage, its handles and fields, the null loader's
 * markers and the class records behind the casts. Dependencies sit in three inline slots until a
 * fourth is added, when all of them move to a list. The two forms treat duplicates differently on
 * removal, so tests build holders on both sides of that limit and compare the dependencies by
 * position. A resource owns its dependencies through shared pointers, which also decides how long
 * they live.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/resources/resources.h"
#include "engine/resources/testing/counting_loader.h"

namespace engine {
namespace {

using testing::CountingLoader;

// The loader is a fixture member, so it outlives the resources that test bodies create with a
// pointer to it.
class ResourceDependencies : public ::testing::Test {
protected:
    std::shared_ptr<Resource> make() { return std::make_shared<Resource>(&loader); }

    // The dependencies in position order.
    static std::vector<Resource*> deps(const Resource& r) {
        std::vector<Resource*> out;
        for (size_t i = 0; i < r.getDependencyCount(); ++i) out.push_back(r.getDependency(i).get());
        return out;
    }

    CountingLoader loader;
};

TEST_F(ResourceDependencies, InlineSlotsCloseGapsAndKeepOrder) {
    auto r = make();
    auto a = make(), b = make(), c = make();
    // A null dependency is ignored and takes no slot.
    r->addDependency(nullptr);
    EXPECT_EQ(r->getDependencyCount(), 0u);
    r->addDependency(a);
    r->addDependency(b);
    r->addDependency(c);
    EXPECT_EQ(deps(*r), (std::vector<Resource*>{a.get(), b.get(), c.get()}));
    EXPECT_TRUE(r->hasDependency(b.get()));
    EXPECT_FALSE(r->hasDependency(r.get()));
    EXPECT_FALSE(r->hasDependency(nullptr));

    r->removeDependency(a);
    // The later entries move down: b goes from position 1 to 0 and c from 2 to 1, with no empty
    // slot left between them.
    EXPECT_EQ(deps(*r), (std::vector<Resource*>{b.get(), c.get()}));
    EXPECT_FALSE(r->hasDependency(a.get()));
    // Removing null, or a resource that is no longer there, changes nothing.
    r->removeDependency(nullptr);
    r->removeDependency(a);
    EXPECT_EQ(r->getDependencyCount(), 2u);
}

TEST_F(ResourceDependencies, DuplicatesInlineAllGoButInTheListOnlyTheFirst) {
    auto a = make(), b = make(), c = make(), d = make();

    auto inlineHolder = make();
    // Three entries still fit in the inline slots, so the removal takes out both copies of a and
    // leaves just b.
    inlineHolder->addDependency(a);
    inlineHolder->addDependency(b);
    inlineHolder->addDependency(a);
    inlineHolder->removeDependency(a);
    EXPECT_EQ(deps(*inlineHolder), (std::vector<Resource*>{b.get()}));

    auto listHolder = make();
    // Four entries force the list, where the removal stops at the first match: a, b, a, c becomes
    // b, a, c. Code that adds a dependency twice must not count on one removal clearing both.
    for (auto& dep : {a, b, a, c}) listHolder->addDependency(dep);
    listHolder->removeDependency(a);
    EXPECT_EQ(deps(*listHolder), (std::vector<Resource*>{b.get(), a.get(), c.get()}));
}

TEST_F(ResourceDependencies, TheFourthMovesAllIntoTheListWhichStays) {
    auto r = make();
    auto a = make(), b = make(), c = make(), d = make();
    for (auto& dep : {a, b, c, d}) r->addDependency(dep);
    EXPECT_EQ(deps(*r), (std::vector<Resource*>{a.get(), b.get(), c.get(), d.get()}));
    // Two removals bring the count below the inline capacity of three; the two adds further down
    // then pass it again without disturbing the order.
    r->removeDependency(a);
    r->removeDependency(c);
    EXPECT_EQ(deps(*r), (std::vector<Resource*>{b.get(), d.get()}));
    // Still the list: adding more keeps appending past three.
    for (auto& dep : {a, c}) r->addDependency(dep);
    EXPECT_EQ(deps(*r), (std::vector<Resource*>{b.get(), d.get(), a.get(), c.get()}));
}

// Removing with a reference to one of the resource's own slots: the slots move
// while the removal runs.
TEST_F(ResourceDependencies, RemovingByOwnSlotReferenceRemovesOnlyThatResource) {
    auto r = make();
    auto a = make(), b = make(), c = make();
    for (auto& dep : {a, b, c}) r->addDependency(dep);
    // Leaves the resource's own slot as the sole owner of a, so the removal destroys the object
    // its argument refers to.
    a.reset();
    // The argument refers to slot 0. Once b has moved into that slot, comparing against the
    // argument again would match b and remove it too.
    r->removeDependency(r->getDependency(0));
    EXPECT_EQ(deps(*r), (std::vector<Resource*>{b.get(), c.get()}));
}

TEST_F(ResourceDependencies, DependenciesLiveAsLongAsTheirUser) {
    auto r = make();
    std::weak_ptr<Resource> weak;
    {
        // The local pointer ends with this block, leaving r as the only owner.
        auto a = make();
        weak = a;
        r->addDependency(a);
    }
    EXPECT_FALSE(weak.expired());
    r.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(Resource, HandlesStartAtOneAndRiseAcrossUnloads) {
    CountingLoader loader;
    Resources& resources = Resources::get();
    resources.registerExtensionLoader("png", &loader, 50);
    auto first = resources.load("app://a.png");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getHandle(), 1);
    first.reset();
    // Together with the reset above this releases the first object, so the next load has to make a
    // new one, and that takes handle 2 and does not reuse 1.
    resources.unload(URI("app://a.png"));
    auto again = resources.load("app://a.png");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getHandle(), 2);
    // A resource constructed directly, without the manager's load, draws from the same counter.
    EXPECT_EQ(std::make_shared<Resource>(&loader)->getHandle(), 3);
}

TEST(Resource, FieldsAndMemorySize) {
    CountingLoader loader;
    Resource plain(&loader, URI("app://x.png"));
    EXPECT_EQ(plain.getUri().toString(), "app://x.png");
    EXPECT_EQ(plain.getLoader(), &loader);
    EXPECT_FALSE(plain.isSuspended());
    // Without a URI, the scheme and the path are both empty and only the separator is printed.
    EXPECT_EQ(Resource(&loader).getUri().toString(), "://");
    // A subclass that does not override it answers the base constant.
    NullResource marker(&NullLoader::instance(), URI("app://y"));
    EXPECT_EQ(marker.getMemorySize(), plain.getMemorySize());
    EXPECT_EQ(plain.getMemorySize(), sizeof(Resource));
}

TEST(Resource, NullLoaderMakesMarkersNamedByTheRequest) {
    Resources& resources = Resources::get();
    // The first URI is the one requested and the second the file with its extension. The marker
    // takes the first, so a later request for the same URI can find it.
    auto result =
        NullLoader::instance().load(resources, resources.getLookup(), URI("app://wanted"), URI("app://wanted.png"), {});
    EXPECT_TRUE(result.handled);
    ASSERT_TRUE(result.resource);
    EXPECT_NE(NullResource::exactCast(result.resource.get()), nullptr);
    EXPECT_EQ(result.resource->getUri().toString(), "app://wanted");
    EXPECT_EQ(result.resource->getLoader(), &NullLoader::instance());
    EXPECT_EQ(NullLoader::instance().getExisting(resources, resources.getLookup(), result.resource), result.resource);
    // The base operations a loader does not override: empty and unhandled.
    auto data = NullLoader::instance().loadFromData(resources, resources.getLookup(), "image", {}, {});
    EXPECT_FALSE(data.handled);
    EXPECT_FALSE(data.resource);
}

TEST(Resource, ClassRecordsAndSharedCasts) {
    casting::class_info_metadata::instance();
    EXPECT_EQ(Resource::classInfo().parent, &class_base::classInfo());
    EXPECT_EQ(NullResource::classInfo().parent, &Resource::classInfo());
    EXPECT_EQ(NullLoader::classInfo().parent, &ResourceLoader::classInfo());
    EXPECT_EQ(PlaceholderResource::classInfo().parent, &Resource::classInfo());
    EXPECT_EQ(PlaceholderResourceLoader::classInfo().parent, &ResourceLoader::classInfo());
    EXPECT_STREQ(NullResource::classInfo().name, "engine::NullResource");

    std::shared_ptr<Resource> marker = std::make_shared<NullResource>(&NullLoader::instance(), URI("a://b"));
    auto asNull = NullResource::exactCastShared(marker);
    ASSERT_TRUE(asNull);
    // The cast shares ownership with marker: one count for each of the two pointers.
    EXPECT_EQ(marker.use_count(), 2);
    // The fast cast accepts a derived object as its base. The exact cast wants the very class, so
    // a NullResource is not exactly a Resource, and a plain Resource does not cast down to
    // NullResource.
    EXPECT_TRUE(Resource::fastCastShared(marker));
    EXPECT_FALSE(Resource::exactCastShared(marker));
    EXPECT_FALSE(NullResource::fastCastShared(std::make_shared<Resource>(&NullLoader::instance())));
}

}  // namespace
}  // namespace engine

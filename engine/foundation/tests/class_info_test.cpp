/*
 * Declares a small class tree, registers it through static initializers, and checks that the
 * resulting records, ids and casts agree with the C++ inheritance. The tests read records through
 * classInfo() and through class_info_metadata::instance(), and those that cast real objects call
 * instance() first so the metadata exists by then. The registration-order test leaves that shared
 * tree alone: it links private records with the casting:: functions and numbers them itself. Ids
 * are handed out in pre-order, parent before children, so a class and its descendants fill one
 * unbroken range.
 */
#include "engine/foundation/class_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>

namespace engine::test {

// class_base > {Animal > {Dog > Puppy, Cat}, Stone}
class Animal : public class_base {
    ENGINE_CLASS(Animal)
public:
    int legs = 4;
};
class Dog : public Animal {
    ENGINE_CLASS(Dog)
};
class Puppy : public Dog {
    ENGINE_CLASS(Puppy)
};
class Cat : public Animal {
    ENGINE_CLASS(Cat)
};
class Stone : public class_base {
    ENGINE_CLASS(Stone)
};

}  // namespace engine::test

// Registered derived-first: Puppy's initializer runs before Dog's and Animal's.
ENGINE_CLASS_IMPL(engine::test::Puppy, engine::test::Dog)
ENGINE_CLASS_IMPL(engine::test::Dog, engine::test::Animal)
ENGINE_CLASS_IMPL(engine::test::Cat, engine::test::Animal)
ENGINE_CLASS_IMPL(engine::test::Animal, engine::class_base)
ENGINE_CLASS_IMPL(engine::test::Stone, engine::class_base)

namespace engine::test {
namespace {

using casting::class_info;
using casting::class_info_metadata;

TEST(ClassInfo, RecordsRegisteredBeforeTheirBaseEndUpUnderIt) {
    auto& meta = class_info_metadata::instance();
    const class_info& puppy = Puppy::classInfo();
    // Compared by address: a parent link must point at the base's one record, not at an equal
    // copy. It is an ASSERT because the rest of the test builds on this link.
    ASSERT_EQ(puppy.parent, &Dog::classInfo());
    EXPECT_STREQ(Dog::classInfo().name, "engine::test::Dog");
    EXPECT_EQ(Dog::classInfo().size, sizeof(Dog));
    EXPECT_EQ(Dog::classInfo().parent, &Animal::classInfo());
    EXPECT_STREQ(Animal::classInfo().name, "engine::test::Animal");
    EXPECT_EQ(meta.getByName("engine::test::Puppy"), &puppy);
    // Children in registration order: Dog was registered before Cat.
    EXPECT_EQ(Animal::classInfo().firstChild, &Dog::classInfo());
    // Dog and Cat were hung under Animal before Animal itself was registered, so registering a
    // record must keep the children it already has.
    EXPECT_EQ(Dog::classInfo().nextSibling, &Cat::classInfo());
}

TEST(ClassInfo, RootAndMetadataRecords) {
    auto& meta = class_info_metadata::instance();
    EXPECT_EQ(meta.getById(0), &class_base::classInfo());
    EXPECT_STREQ(class_base::classInfo().name, "engine::class_base");
    // Ids run from 0 to size() - 1, so -1 and size() are the nearest values outside on either
    // side. Both must give null instead of indexing byId.
    EXPECT_EQ(meta.getById(-1), nullptr);
    EXPECT_EQ(meta.getById(static_cast<int32_t>(meta.size())), nullptr);
    // The std::string makes this a comparison of characters; two C strings would compare by
    // address.
    EXPECT_EQ(meta.getClassInfo().name, std::string("engine::casting::class_info_metadata"));
    EXPECT_EQ(class_base::classInfo().lastDescendantId, static_cast<int32_t>(meta.size()) - 1);
    for (size_t i = 0; i < meta.size(); ++i) {
        ASSERT_NE(meta.byId[i], nullptr);
        EXPECT_EQ(meta.byId[i]->id, static_cast<int32_t>(i));
    }
}

// No symbol of this record's class is named here, only its text. A linker may drop an unreferenced
// object from a static library, and its initializer with it, so the lookup succeeds only if the
// build keeps it.
TEST(ClassInfo, UnreferencedRecordSurvivesTheLink) {
    auto* record = class_info_metadata::instance().getByName("engine::linkcheck::UnreferencedRecord");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->parent, &class_base::classInfo());
}

TEST(ClassInfo, CastsFollowIdRanges) {
    class_info_metadata::instance();
    Puppy puppy;
    Dog dog;
    Cat cat;
    Stone stone;
    class_base plain;
    // The static type says only class_base, so the results below must come from the object's own
    // record.
    class_base* p = &puppy;

    // Kind-of casts accept the class and every ancestor, and no sibling of any.
    EXPECT_EQ(Puppy::fastCast(p), &puppy);
    EXPECT_EQ(Dog::fastCast(p), &puppy);
    EXPECT_EQ(Animal::fastCast(p), &puppy);
    EXPECT_EQ(class_base::fastCast(p), p);
    EXPECT_EQ(Cat::fastCast(p), nullptr);
    EXPECT_EQ(Stone::fastCast(p), nullptr);
    EXPECT_EQ(Dog::fastCast(&cat), nullptr);
    EXPECT_EQ(Puppy::fastCast(&dog), nullptr);

    // Exact casts accept only the class itself.
    EXPECT_EQ(Puppy::exactCast(p), &puppy);
    EXPECT_EQ(Dog::exactCast(p), nullptr);
    EXPECT_EQ(Dog::exactCast(&dog), &dog);
    // Even a cast to a base, which C++ allows implicitly, gives null when the object is not
    // exactly of that class.
    EXPECT_EQ(class_base::exactCast(&dog), nullptr);
    EXPECT_EQ(class_base::exactCast(&plain), &plain);

    // For a leaf, both agree.
    for (class_base* obj : std::array<class_base*, 5>{&puppy, &dog, &cat, &stone, &plain}) {
        // A leaf's id equals its lastDescendantId, so its range holds a single id and both kinds
        // of cast accept the same objects.
        EXPECT_EQ(Puppy::fastCast(obj), Puppy::exactCast(obj));
        EXPECT_EQ(Cat::fastCast(obj), Cat::exactCast(obj));
        EXPECT_EQ(Stone::fastCastConst(obj), Stone::exactCastConst(obj));
    }
}

TEST(ClassInfo, NullCastsYieldNull) {
    EXPECT_EQ(Dog::fastCast(nullptr), nullptr);
    EXPECT_EQ(Dog::exactCast(nullptr), nullptr);
    EXPECT_EQ(Dog::fastCastConst(nullptr), nullptr);
    EXPECT_EQ(Dog::exactCastShared(std::shared_ptr<Animal>()), nullptr);
}

TEST(ClassInfo, SharedCastsShareOwnership) {
    class_info_metadata::instance();
    std::shared_ptr<class_base> base = std::make_shared<Puppy>();
    std::shared_ptr<Dog> dog = Dog::fastCastShared(base);
    ASSERT_TRUE(dog);
    // The cast result must share the control block of base. A new shared_ptr built from the raw
    // pointer would leave this count at 1 and later delete the object twice.
    EXPECT_EQ(base.use_count(), 2);
    EXPECT_FALSE(Dog::exactCastShared(base));
    EXPECT_FALSE(Cat::fastCastShared(base));
    EXPECT_TRUE(Puppy::exactCastShared(dog));
}

// Private trees, registered in every order of their initializers, number the same.
TEST(ClassInfo, AnyRegistrationOrderGivesTheSameTree) {
    // record and base are indices into regs and records, not ids: C has index 2 but ends up with
    // id 4.
    struct Registration {
        int record;
        int base;  // -1: the private root
        const char* name;
    };
    // root -> A -> {B -> D, C}; E -> F under root. Order among siblings follows
    // registration, so we fix sibling order by registering A before E, B before C.
    const std::vector<Registration> regs = {{0, -1, "A"}, {1, 0, "B"},  {2, 0, "C"},
                                            {3, 1, "D"},  {4, -1, "E"}, {5, 4, "F"}};

    std::vector<std::pair<int32_t, int32_t>> expected;
    std::vector<int> order(regs.size());
    // next_permutation visits all 720 orders only when it starts from the sorted one; the sibling
    // filter lets 180 of them through.
    std::iota(order.begin(), order.end(), 0);
    bool first = true;
    do {
        // Keep sibling order fixed (A before E, B before C) since it is registration order.
        auto pos = [&](int r) { return std::find(order.begin(), order.end(), r) - order.begin(); };
        // In a do-while, continue jumps to the condition, so the next permutation is still
        // produced.
        if (pos(0) > pos(4) || pos(1) > pos(2)) continue;

        // Fresh records for each order, since registration leaves links in them. They live on the
        // heap because those links are pointers and must survive growth of the vector.
        auto root = std::make_unique<class_info>();
        std::vector<std::unique_ptr<class_info>> records;
        for (size_t i = 0; i < regs.size(); ++i) records.push_back(std::make_unique<class_info>());
        casting::registerRootClassInfo(*root, "root", 8);
        for (int r : order) {
            class_info& base = regs[r].base < 0 ? *root : *records[regs[r].base];
            // The base may itself be unregistered at this point: in the order D, B, A, C, E, F, D
            // is hung on B's bare record.
            casting::registerClassInfo(*records[r], base, regs[r].name, 8);
        }
        std::map<std::string, class_info*> byName;
        std::vector<class_info*> byId;
        casting::numberClassTree(*root, byName, byId);

        // Listed by record index so that runs compare entry by entry: B is (2, 3) because its
        // range takes in D.
        std::vector<std::pair<int32_t, int32_t>> ranges;
        for (auto& rec : records) ranges.emplace_back(rec->id, rec->lastDescendantId);
        if (first) {
            expected = ranges;
            first = false;
            // Pre-order: A=1 B=2 D=3 C=4 E=5 F=6.
            EXPECT_EQ(ranges,
                      (std::vector<std::pair<int32_t, int32_t>>{{1, 4}, {2, 3}, {4, 4}, {3, 3}, {5, 6}, {6, 6}}));
        } else {
            EXPECT_EQ(ranges, expected);
        }
        // Six records plus the root, which takes id 0.
        EXPECT_EQ(byId.size(), 7u);
        EXPECT_EQ(root->lastDescendantId, 6);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(ClassInfo, AttachmentsAreDeletedWithTheRecord) {
    static int deleted = 0;
    struct Attachment : casting::class_attachment {
        // The record holds attachments as class_attachment pointers, so the count rises only if
        // the base destructor is virtual.
        ~Attachment() override { ++deleted; }
    };
    {
        class_info record;
        record.attachments.push_back(std::make_unique<Attachment>());
        record.attachments.push_back(std::make_unique<Attachment>());
    }
    EXPECT_EQ(deleted, 2);
}

}  // namespace
}  // namespace engine::test

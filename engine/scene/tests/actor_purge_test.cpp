// The purge of destroyed actors: each parent's list is closed up in one pass that
// keeps the order of the rest (the tick and draw order) before any of its destroyed
// actors is deleted, and what a deletion runs (a world's objects calling their
// scripts as they go) may destroy, spawn and move actors of the tree being purged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/tests/scene_fixture.h"

namespace engine::scene_test {
namespace {

using ::testing::ElementsAre;

using Names = std::vector<std::string>;

// An actor whose deletion runs `onDelete`, then writes "delete <name>".
class Leaver : public ActorBase {
public:
    Leaver(std::string name, Names* deleted) : name(std::move(name)), deleted(deleted) {}
    ~Leaver() override {
        if (onDelete) onDelete();
        deleted->push_back(name);
    }
    std::string name;
    Names* deleted;
    std::function<void()> onDelete;
};

class PurgeInOnePassActors : public SceneTest {
protected:
    Leaver* add(ActorBase* parent, const std::string& name) {
        auto* made = new Leaver(name, &deleted);
        ActorBase::spawn(parent, made);
        return made;
    }
    // The names of the children, "-" for an entry a move left.
    static Names names(const ActorBase* parent) {
        Names out;
        for (const ActorBase* child : parent->getChildren())
            out.push_back(child ? static_cast<const Leaver*>(child)->name : std::string("-"));
        return out;
    }

    Names deleted;
};

// Destroyed and kept siblings interleaved, at two levels, with the entries of moved
// children and a destroyed actor's live child among them. Every deleted actor finds
// its former parent's list already holding exactly the survivors: the list was
// closed up once, not once per destroyed child.
TEST_F(PurgeInOnePassActors, SurvivorsKeepTheirOrderAndTheListIsClosedUpBeforeAnyDeletion) {
    ActorBase root;
    std::vector<Leaver*> top;
    for (int i = 0; i < 300; ++i) top.push_back(add(&root, "t" + std::to_string(i)));
    Leaver* keeper = top[1];
    std::vector<Leaver*> inner;
    for (int i = 0; i < 40; ++i) inner.push_back(add(keeper, "i" + std::to_string(i)));
    add(top[3], "t3's live child");
    // Moves leave null entries behind, in both lists.
    top[4]->setParent(top[7]);
    inner[5]->setParent(top[7]);

    Names topSurvivors, innerSurvivors;
    std::vector<Names> seenByDeleted;
    for (int i = 0; i < 300; ++i) {
        if (i == 4) continue;
        if (i % 3 == 0) {
            top[i]->onDelete = [&] { seenByDeleted.push_back(names(&root)); };
            top[i]->destroy();
        } else {
            topSurvivors.push_back(top[i]->name);
        }
    }
    for (int i = 0; i < 40; ++i) {
        if (i == 5) continue;
        if (i % 2 == 0) {
            inner[i]->onDelete = [&] { seenByDeleted.push_back(names(keeper)); };
            inner[i]->destroy();
        } else {
            innerSurvivors.push_back(inner[i]->name);
        }
    }

    purgeDestroyed(&root);

    EXPECT_EQ(names(&root), topSurvivors);
    EXPECT_EQ(names(keeper), innerSurvivors);
    EXPECT_THAT(names(top[7]), ElementsAre("t4", "i5"));
    ASSERT_EQ(seenByDeleted.size(), 100u + 20u);
    size_t notClosedUp = 0;
    for (size_t i = 0; i < seenByDeleted.size(); ++i) {
        const Names& survivors = i < 100 ? topSurvivors : innerSurvivors;
        if (seenByDeleted[i] == survivors) continue;
        if (notClosedUp++ == 0)
            ADD_FAILURE() << "deletion " << i << " found " << seenByDeleted[i].size() << " entries, not the "
                          << survivors.size() << " survivors";
    }
    EXPECT_EQ(notClosedUp, 0u) << "deletions that found their parent's list not closed up yet";
    // Each level's destroyed in list order, a destroyed actor's subtree before it.
    ASSERT_EQ(deleted.size(), 121u);
    EXPECT_THAT(Names(deleted.begin(), deleted.begin() + 4), ElementsAre("t0", "t3's live child", "t3", "t6"));
    EXPECT_EQ(deleted[100], "t297");
    EXPECT_EQ(deleted[101], "i0");
    EXPECT_EQ(deleted.back(), "i38");

    // A purge with nothing to do deletes and moves nothing.
    deleted.clear();
    purgeDestroyed(&root);
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(names(&root), topSurvivors);
}

// What the deletion of a destroyed child runs, against the tree being purged:
// parent p holds a*, b, c*, d (* destroyed), and a's deletion does the row's deed.
// An actor destroyed meanwhile waits for the next purge; a destroyed actor that is
// moved before its turn is its new parent's to delete, never deleted twice.
TEST_F(PurgeInOnePassActors, WhatADeletionRunsMayDestroySpawnAndMoveActorsOfTheTree) {
    // Given p, other, b, c and d.
    using Deed = std::function<void(ActorBase*, ActorBase*, ActorBase*, ActorBase*, ActorBase*)>;
    // The children of p and of its sibling `other`, and who was deleted, after a purge.
    struct After {
        Names p, other, deleted;
    };
    struct Row {
        const char* name;
        Deed deed;
        After first, second;
    };
    const Row rows[] = {
        {"destroys a kept sibling",
         [](ActorBase*, ActorBase*, ActorBase* b, ActorBase*, ActorBase*) { b->destroy(); },
         {{"b", "d"}, {}, {"a", "c"}},
         {{"d"}, {}, {"b"}}},
        {"spawns a sibling",
         [this](ActorBase* p, ActorBase*, ActorBase*, ActorBase*, ActorBase*) { add(p, "new"); },
         {{"b", "d", "new"}, {}, {"a", "c"}},
         {{"b", "d", "new"}, {}, {}}},
        {"moves a kept sibling away",
         [](ActorBase*, ActorBase* other, ActorBase*, ActorBase*, ActorBase* d) { d->setParent(other); },
         {{"b", "-"}, {"d"}, {"a", "c"}},
         {{"b"}, {"d"}, {}}},
        {"moves a destroyed sibling that waits its turn under a kept one",
         [](ActorBase*, ActorBase*, ActorBase* b, ActorBase* c, ActorBase*) { c->setParent(b); },
         {{"b", "d"}, {}, {"a", "c"}},
         {{"b", "d"}, {}, {}}},
        {"moves a destroyed sibling that waits its turn elsewhere",
         [](ActorBase*, ActorBase* other, ActorBase*, ActorBase* c, ActorBase*) { c->setParent(other); },
         {{"b", "d"}, {}, {"a", "c"}},
         {{"b", "d"}, {}, {}}},
        {"moves a destroyed sibling that waits its turn back under the parent",
         [](ActorBase* p, ActorBase*, ActorBase*, ActorBase* c, ActorBase*) { c->setParent(p); },
         {{"b", "d", "c"}, {}, {"a"}},
         {{"b", "d"}, {}, {"c"}}},
        // p itself stays listed, destroyed, until its parent's next purge.
        {"destroys the parent",
         [](ActorBase* p, ActorBase*, ActorBase*, ActorBase*, ActorBase*) { p->destroy(); },
         {{"b", "d"}, {}, {"a", "c"}},
         {{}, {}, {"b", "d", "p"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto root = std::make_unique<ActorBase>();
        Leaver* p = add(root.get(), "p");
        Leaver* other = add(root.get(), "other");
        Leaver* a = add(p, "a");
        Leaver* b = add(p, "b");
        Leaver* c = add(p, "c");
        Leaver* d = add(p, "d");
        a->onDelete = [&] { row.deed(p, other, b, c, d); };
        a->destroy();
        c->destroy();
        deleted.clear();
        purgeDestroyed(root.get());
        ASSERT_THAT(names(root.get()), ElementsAre("p", "other"));
        EXPECT_EQ(names(p), row.first.p);
        EXPECT_EQ(names(other), row.first.other);
        EXPECT_EQ(deleted, row.first.deleted);
        deleted.clear();
        purgeDestroyed(root.get());
        const bool pDeleted = names(root.get()) == Names{"other"};
        if (!pDeleted) {
            EXPECT_EQ(names(p), row.second.p);
        }
        EXPECT_EQ(names(other), row.second.other);
        EXPECT_EQ(deleted, row.second.deleted);
    }
}

}  // namespace
}  // namespace engine::scene_test

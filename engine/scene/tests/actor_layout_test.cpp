// The tick's recorded walk order: a tree ticked from the order its previous tick
// recorded must see exactly what the recursive walk gives, whatever a tick does to
// the tree on the way; the texture slots a tick skips must be empty; and actors and
// actions made on the scene's pool must go back to it whole, whichever class made them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "engine/images/texture_animation.h"
#include "engine/renderer/material.h"
#include "engine/resources/testing/plain_texture.h"
#include "engine/scene/action.h"
#include "engine/scene/interp_action.h"
#include "engine/scene/scene_pool.h"
#include "engine/scene/tests/scene_fixture.h"
#include "engine/scene/tick_walk_private.h"

#if defined(__SANITIZE_ADDRESS__)
#define ACTOR_LAYOUT_TEST_ASAN 1
#include <sanitizer/asan_interface.h>
#endif

namespace engine::scene_test {
namespace {

using ::testing::ElementsAre;

// Journals its name and step; runs its hook once, inside the tick.
class WalkActor : public ActorBase {
public:
    WalkActor(Journal journal, std::string name) : journal(std::move(journal)), name(std::move(name)) {}
    void tick(float dt) override {
        journal->push_back(name + " " + std::to_string(dt));
        if (hook) {
            auto once = std::move(hook);
            hook = nullptr;
            once();
        }
        ActorBase::tick(dt);
    }

    Journal journal;
    std::string name;
    std::function<void()> hook;
};

// root: a (a1, a2 (a2x)), b (b1, b2), c.
struct WalkTree {
    explicit WalkTree(const Journal& journal) {
        root = std::make_unique<WalkActor>(journal, "root");
        actors["root"] = root.get();
        add(journal, "root", "a");
        add(journal, "a", "a1");
        add(journal, "a", "a2");
        add(journal, "a2", "a2x");
        add(journal, "root", "b");
        add(journal, "b", "b1");
        add(journal, "b", "b2");
        add(journal, "root", "c");
    }
    WalkActor* add(const Journal& journal, const std::string& parent, const std::string& name) {
        auto* actor = new WalkActor(journal, name);
        ActorBase::spawn(actors.at(parent), actor);
        actors[name] = actor;
        return actor;
    }
    WalkActor* operator[](const std::string& name) { return actors.at(name); }

    std::unique_ptr<WalkActor> root;
    std::map<std::string, WalkActor*> actors;
    // Actors a case detaches, deleted with the tree.
    std::vector<std::unique_ptr<ActorBase>> detached;
};

class ActorLayout : public SceneTest {
protected:
    // Frames 2 and 3 of a tree whose frame 2 runs `change` inside `where`'s tick;
    // frame 2 walks the recorded order, or the recursion when `recorded` is false.
    std::vector<std::string> run(const std::string& where, const std::function<void(WalkTree&)>& change,
                                 bool recorded) {
        auto frames = std::make_shared<std::vector<std::string>>();
        WalkTree tree(frames);
        tickTree(tree.root.get(), 0.5f);
        if (!recorded) TickWalk::treeChanged();
        EXPECT_EQ(TickWalk::recordedLength(*tree.root), recorded ? 9u : 0u);
        frames->clear();
        tree[where]->hook = [&tree, &change] { change(tree); };
        tickTree(tree.root.get(), 0.5f);
        frames->push_back("--");
        tickTree(tree.root.get(), 0.5f);
        return *frames;
    }
};

TEST_F(ActorLayout, RecordedWalkSeesWhatTheRecursionSeesWhateverATickChanges) {
    struct Case {
        const char* what;
        const char* where;
        std::function<void(WalkTree&)> change;
    };
    const Case cases[] = {
        {"nothing", "a1", [](WalkTree&) {}},
        {"a child spawned under the actor ticking is ticked after it", "a2",
         [this](WalkTree& t) { t.add(journal, "a2", "new"); }},
        {"a child spawned under an ancestor waits for the next frame", "a1",
         [this](WalkTree& t) { t.add(journal, "a", "new"); }},
        {"a child spawned under a later actor is ticked this frame", "a1",
         [this](WalkTree& t) { t.add(journal, "b1", "new"); }},
        {"a later actor moved under the root waits", "a1", [](WalkTree& t) { t["b1"]->setParent(t.root.get()); }},
        {"an earlier actor moved under a later one is ticked again", "b1",
         [](WalkTree& t) { t["a2"]->setParent(t["b2"]); }},
        {"a later actor moved under the actor ticking", "a1", [](WalkTree& t) { t["b"]->setParent(t["a1"]); }},
        {"a later subtree detached", "a2x",
         [](WalkTree& t) {
             t["b"]->setParent(nullptr);
             t.detached.emplace_back(t["b"]);
         }},
        {"a later subtree destroyed", "a1", [](WalkTree& t) { t["b"]->destroy(); }},
        {"the parent destroyed", "a1", [](WalkTree& t) { t["a"]->destroy(); }},
        {"a later time factor changed", "a2x", [](WalkTree& t) { t["b"]->setDeltaTimeFactor(0.25f); }},
        {"an earlier time factor changed", "b", [](WalkTree& t) { t["a"]->setDeltaTimeFactor(4.0f); }},
        {"an unrelated tree changed", "a1",
         [](WalkTree& t) {
             auto parent = std::make_unique<ActorBase>();
             ActorBase::spawn(parent.get(), new ActorBase);
             t.detached.push_back(std::move(parent));
         }},
        {"the last actor spawns under the root", "c", [this](WalkTree& t) { t.add(journal, "root", "new"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> expected = run(c.where, c.change, false);
        EXPECT_EQ(run(c.where, c.change, true), expected);
    }
}

TEST_F(ActorLayout, OrderAndStepsOfAnUnchangedTreeStayThoseOfTheRecursion) {
    WalkTree tree(journal);
    tree["a"]->setDeltaTimeFactor(2.0f);
    tree["b1"]->destroy();
    tickTree(tree.root.get(), 0.5f);
    // The destroyed actor is left out of the order; everyone else is in it.
    EXPECT_EQ(TickWalk::recordedLength(*tree.root), 8u);
    journal->clear();
    tickTree(tree.root.get(), 0.5f);
    EXPECT_THAT(*journal, ElementsAre("root 0.500000", "a 1.000000", "a1 1.000000", "a2 1.000000", "a2x 1.000000",
                                      "b 0.500000", "b2 0.500000", "c 0.500000"));
    // Destroyed after the recording: skipped with its subtree.
    tree["a2"]->destroy();
    journal->clear();
    tickTree(tree.root.get(), 0.5f);
    EXPECT_THAT(*journal,
                ElementsAre("root 0.500000", "a 1.000000", "a1 1.000000", "b 0.500000", "b2 0.500000", "c 0.500000"));
    // A destroyed root ticks nothing.
    tree.root->destroy();
    journal->clear();
    tickTree(tree.root.get(), 0.5f);
    EXPECT_TRUE(journal->empty());
}

TEST_F(ActorLayout, ShapeChangesOutsideTheWalkDropTheRecordedOrder) {
    WalkTree tree(journal);
    tickTree(tree.root.get(), 0.5f);
    ASSERT_EQ(TickWalk::recordedLength(*tree.root), 9u);
    // Each of these changes a children list: the next tick records again.
    const std::function<void()> changes[] = {
        [&] { tree.add(journal, "c", "new"); },
        [&] { tree["a1"]->setParent(tree["c"]); },
        [&] { purgeDestroyed(tree.root.get()); },
    };
    for (const auto& change : changes) {
        change();
        EXPECT_EQ(TickWalk::recordedLength(*tree.root), 0u);
        // The first tick after a change only walks; the one that finds the tree as
        // that tick left it records.
        tickTree(tree.root.get(), 0.5f);
        EXPECT_EQ(TickWalk::recordedLength(*tree.root), 0u);
        tickTree(tree.root.get(), 0.5f);
        EXPECT_EQ(TickWalk::recordedLength(*tree.root), 10u);
    }
    // A tree changed before every tick never records, and is still walked in order.
    for (int frame = 0; frame < 3; ++frame) {
        TickWalk::treeChanged();
        journal->clear();
        tickTree(tree.root.get(), 0.5f);
        EXPECT_EQ(TickWalk::recordedLength(*tree.root), 0u);
        EXPECT_EQ(journal->size(), 10u);
    }
    tickTree(tree.root.get(), 0.5f);
    EXPECT_EQ(TickWalk::recordedLength(*tree.root), 10u);
    // A purge that erases nothing keeps it.
    purgeDestroyed(tree.root.get());
    EXPECT_EQ(TickWalk::recordedLength(*tree.root), 10u);
}

TEST_F(ActorLayout, ATickThatWalksItsOwnTreeAgainRunsTheRecursion) {
    WalkTree tree(journal);
    tickTree(tree.root.get(), 0.5f);
    tree["b2"]->hook = [&] { tickTree(tree.root.get(), 1.0f); };
    journal->clear();
    tickTree(tree.root.get(), 0.5f);
    EXPECT_THAT(*journal,
                ElementsAre("root 0.500000", "a 0.500000", "a1 0.500000", "a2 0.500000", "a2x 0.500000", "b 0.500000",
                            "b1 0.500000", "b2 0.500000", "root 1.000000", "a 1.000000", "a1 1.000000", "a2 1.000000",
                            "a2x 1.000000", "b 1.000000", "b1 1.000000", "b2 1.000000", "c 1.000000", "c 0.500000"));
    EXPECT_EQ(TickWalk::recordedLength(*tree.root), 9u);
}

TEST_F(ActorLayout, TexturesSetThroughTheBindingItselfStillAnimate) {
    auto data = std::make_shared<AnimatedTextureData>(&NullLoader::instance(), URI("test", "a.animation"));
    data->frames.resize(1);
    data->animations.push_back({"run", true, {{0, "only", 10.0f}}});
    auto texture = std::make_shared<testing::PlainTexture>();
    texture->animation = std::make_shared<TextureAnimation>(data, &NullLoader::instance());
    auto actor = std::make_unique<ActorBase>();
    tickTree(actor.get(), 0.25f);
    // Past the actor, as scripts and the text control set them.
    actor->getMaterialBinding()->setTexture(1, texture);
    tickTree(actor.get(), 0.25f);
    EXPECT_FLOAT_EQ(texture->animation->getState().timer, 9.75f);
    // A new material's binding takes the texture over, and the tick still sees it.
    actor->setMaterial(std::shared_ptr<Material>());
    tickTree(actor.get(), 0.25f);
    EXPECT_FLOAT_EQ(texture->animation->getState().timer, 9.5f);
    // A binding that outlives its actor takes textures without reaching back.
    std::shared_ptr<MaterialBinding> kept = actor->getMaterialBinding();
    actor.reset();
    kept->setTexture(0, texture);
    EXPECT_EQ(kept->textures[0], texture);
}

// A tree of idle actors around three busy ones (journaling actors):
// root (a (a1, a2*), b (b1, b2 (b2x)), c*, d (d1 .. d6), e*), with a's time factor 2;
// b1 is a sprite.
class ActorLayoutQuietWalk : public SceneTest {
protected:
    struct Tree {
        explicit Tree(const Journal& journal) {
            root = std::make_unique<ActorBase>();
            actors["root"] = root.get();
            for (const char* idle : {"a", "a1", "b", "b1", "b2", "b2x", "d", "d1", "d2", "d3", "d4", "d5", "d6"}) {
                const std::string name = idle;
                const std::string parent = name.size() == 1 ? "root" : name.substr(0, name.size() - 1);
                // Sprites are plain as well.
                add(parent, name, name == "b1" ? new SpriteActor : new ActorBase);
            }
            add("a", "a2", new JournalActor(journal, "a2"));
            add("root", "c", new JournalActor(journal, "c"));
            add("root", "e", new JournalActor(journal, "e"));
            actors["a"]->setDeltaTimeFactor(2.0f);
        }
        void add(const std::string& parent, const std::string& name, ActorBase* actor) {
            ActorBase::spawn(actors.at(parent), actor);
            actors[name] = actor;
        }
        JournalActor* journaling(const std::string& name) { return static_cast<JournalActor*>(actors.at(name)); }
        ActorBase* operator[](const std::string& name) { return actors.at(name); }

        std::unique_ptr<ActorBase> root;
        std::map<std::string, ActorBase*> actors;
    };

    // What a case leaves to compare: the journal, each journaling actor's last step,
    // where every actor stands, and the texture's animation clock.
    std::vector<std::string> outcome(Tree& tree) {
        std::vector<std::string> all = *journal;
        for (const auto& [name, actor] : tree.actors) {
            if (actor->isDestroyed()) continue;
            const Vector3<float>& at = actor->getLocation();
            all.push_back(name + " at " + std::to_string(at.x) + " " + std::to_string(at.y));
            if (auto* j = dynamic_cast<JournalActor*>(actor)) all.push_back(name + " dt " + std::to_string(j->lastDt));
        }
        all.push_back("animation " + std::to_string(texture->animation->getState().timer));
        lua_getglobal(L, "ticked");
        all.push_back("script " + std::to_string(lua_tonumber(L, -1)));
        lua_pop(L, 1);
        return all;
    }

    // Two frames after `change` ran inside `where`'s tick (or, with an empty `where`,
    // between frames), the walk having learned the tree first, or (quiet false) with
    // the recursion every frame.
    std::vector<std::string> run(const std::string& where, const std::function<void(Tree&)>& change, bool quiet) {
        run("ticked = 0");
        freshTexture();
        Tree tree(journal);
        for (int frame = 0; frame < 3; ++frame) {
            if (!quiet) TickWalk::treeChanged();
            tickTree(tree.root.get(), 0.25f);
        }
        // Only the root, a, a2, c and e are visited.
        EXPECT_EQ(TickWalk::visitedWhenQuiet(*tree.root), quiet ? 5 : -1);
        journal->clear();
        if (where.empty())
            change(tree);
        else
            tree.journaling(where)->onTick = [&tree, &change, &where] {
                // Once: the hook goes before it runs, and with it these captures.
                Tree& t = tree;
                const std::function<void(Tree&)>& once = change;
                t.journaling(where)->onTick = nullptr;
                once(t);
            };
        for (int frame = 0; frame < 2; ++frame) {
            if (!quiet) TickWalk::treeChanged();
            tickTree(tree.root.get(), 0.25f);
            journal->push_back("--");
        }
        return outcome(tree);
    }
    using SceneTest::run;

    void SetUp() override {
        SceneTest::SetUp();
        freshTexture();
    }
    // An animated texture at the start of its clock.
    void freshTexture() {
        auto data = std::make_shared<AnimatedTextureData>(&NullLoader::instance(), URI("test", "a.animation"));
        data->frames.resize(1);
        data->animations.push_back({"run", true, {{0, "only", 10.0f}}});
        texture = std::make_shared<testing::PlainTexture>();
        texture->animation = std::make_shared<TextureAnimation>(data, &NullLoader::instance());
    }

    std::shared_ptr<testing::PlainTexture> texture;
};

TEST_F(ActorLayoutQuietWalk, ActorsWokenOnTheWayAreTickedAsTheRecursionTicksThem) {
    struct Case {
        const char* what;
        const char* where;
        std::function<void(Tree&)> change;
    };
    auto move = [] { return new actions::MoveOffsetAction(1.0f, actions::InterpAction::Lerp, {8, 4, 0}); };
    const Case cases[] = {
        {"nothing", "c", [](Tree&) {}},
        {"an action given to a later idle actor", "a2", [&](Tree& t) { t["d1"]->addAction(move()); }},
        {"an action given to an earlier idle actor", "c", [&](Tree& t) { t["a1"]->addAction(move()); }},
        {"an action given to the idle parent of the actor ticking", "a2", [&](Tree& t) { t["a"]->addAction(move()); }},
        {"an action given between frames", "", [&](Tree& t) { t["b2x"]->addAction(move()); }},
        {"a script table given to a later idle actor", "a2",
         [this](Tree& t) {
             t["d1"]->setLuaTable(luaTable("{ tick = function(self, a, dt) ticked = ticked + dt end }"));
         }},
        {"a texture set through a later sprite's binding", "c",
         [this](Tree& t) { t["b1"]->getMaterialBinding()->setTexture(0, texture); }},
        {"a texture set through an idle actor's binding between frames", "",
         [this](Tree& t) { t["b2"]->getMaterialBinding()->setTexture(1, texture); }},
        {"a time factor on an idle ancestor", "c", [](Tree& t) { t["a"]->setDeltaTimeFactor(0.5f); }},
        {"the root's time factor", "e", [](Tree& t) { t.root->setDeltaTimeFactor(3.0f); }},
        {"an idle ancestor of a busy actor destroyed", "c", [](Tree& t) { t["a"]->destroy(); }},
        {"a busy actor spawned under a later idle one", "a2",
         [this](Tree& t) { t.add("b2x", "new", new JournalActor(journal, "new")); }},
        {"an idle actor spawned, then woken", "a2",
         [&](Tree& t) {
             t.add("d1", "new", new ActorBase);
             t["new"]->addAction(move());
         }},
        {"a busy actor going idle", "c", [](Tree& t) { t["e"]->destroy(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> expected = run(c.where, c.change, false);
        EXPECT_EQ(run(c.where, c.change, true), expected);
    }
}

TEST_F(ActorLayoutQuietWalk, TheWalkRelearnsAfterAWakeAndWalksBusyTreesWhole) {
    Tree tree(journal);
    // Recorded, then learned, then quiet.
    for (int frame = 0; frame < 3; ++frame) tickTree(tree.root.get(), 0.25f);
    ASSERT_EQ(TickWalk::visitedWhenQuiet(*tree.root), 5);
    // A wake elsewhere (an actor of no tree) makes the next walk go over everything.
    ActorBase elsewhere;
    elsewhere.addAction(new actions::SleepAction(1.0f));
    EXPECT_EQ(TickWalk::visitedWhenQuiet(*tree.root), -1);
    // One walk finds the tree as left, the next learns again, now with b and b1.
    tree["b1"]->addAction(new actions::SleepAction(1.0f));
    tickTree(tree.root.get(), 0.25f);
    EXPECT_EQ(TickWalk::visitedWhenQuiet(*tree.root), -1);
    tickTree(tree.root.get(), 0.25f);
    EXPECT_EQ(TickWalk::visitedWhenQuiet(*tree.root), 7);
    // A tree where most actors have something to tick is walked whole.
    for (const char* name : {"a1", "b2", "b2x", "d", "d1"}) tree[name]->addAction(new actions::SleepAction(1.0f));
    for (int frame = 0; frame < 3; ++frame) tickTree(tree.root.get(), 0.25f);
    EXPECT_EQ(TickWalk::visitedWhenQuiet(*tree.root), -1);
    EXPECT_EQ(TickWalk::recordedLength(*tree.root), 17u);
}

TEST_F(ActorLayoutQuietWalk, OnlyPlainActorsWithNothingToTickOrPlayAreIdle) {
    ActorBase plain;
    SpriteActor sprite;
    JournalActor ownTick(journal, "own");
    EXPECT_TRUE(TickWalk::isIdle(plain));
    EXPECT_TRUE(TickWalk::isIdle(sprite));
    EXPECT_FALSE(TickWalk::isIdle(ownTick));
    ActorBase scripted;
    scripted.setLuaTable(luaTable("{}"));
    ActorBase textured;
    textured.getMaterialBinding()->setTexture(0, texture);
    ActorBase acting;
    acting.addAction(new actions::SleepAction(1.0f));
    for (ActorBase* busy : {&scripted, &textured, &acting}) EXPECT_FALSE(TickWalk::isIdle(*busy));
    // A texture without an animation gives the tick nothing to play, whichever way
    // it comes: through the binding or carried over to a new material's binding.
    SpriteActor still;
    still.getMaterialBinding()->setTexture(0, std::make_shared<testing::PlainTexture>());
    EXPECT_TRUE(TickWalk::isIdle(still));
    still.setMaterial(std::shared_ptr<Material>());
    EXPECT_TRUE(TickWalk::isIdle(still));
    textured.setMaterial(std::shared_ptr<Material>());
    EXPECT_FALSE(TickWalk::isIdle(textured));
}

// Too large for the pool's classes: made on the heap through the same operators.
class WideActor : public ActorBase {
public:
    char payload[2 * BlockPool::kMaxBlock] = {};
};

class ActorLayoutScenePool : public SceneTest {
protected:
    scene_pool::ScenePoolForTesting onThePool;
};

TEST_F(ActorLayoutScenePool, ActorsAndActionsGoBackToThePoolWhenTheFrameDeletesThem) {
    BlockPool& pool = scene_pool::pool();
    const size_t before = pool.liveBlocks();
    auto root = std::make_unique<ActorBase>();
    std::vector<ActorBase*> made;
    for (int i = 0; i < 40; ++i) {
        ActorBase* actor = i % 3 == 0   ? new SpriteActor
                           : i % 3 == 1 ? static_cast<ActorBase*>(new WideActor)
                                        : new JournalActor(journal, "j");
        ActorBase::spawn(root.get(), actor);
        auto* loop = new actions::FiniteLoopAction(2);
        loop->addAction(new actions::SleepAction(0.1f));
        loop->addAction(new actions::MoveAction(0.2f, actions::InterpAction::Smooth, {1, 2, 0}));
        actor->addAction(loop);
        actor->addAction(new actions::DestroyAction(0.05f));
        made.push_back(actor);
    }
    for (ActorBase* actor : made) {
        // Line-aligned wherever they live; only the wide ones live off the pool.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(actor) % BlockPool::kLine, 0u);
        EXPECT_EQ(pool.owns(actor), dynamic_cast<WideActor*>(actor) == nullptr);
    }
    EXPECT_GT(pool.liveBlocks(), before);
    // The loops run their passes, the destroy actions end every actor, the purge
    // deletes them with their actions.
    for (int frame = 0; frame < 20; ++frame) {
        tickTree(root.get(), 0.05f);
        purgeDestroyed(root.get());
    }
    EXPECT_TRUE(root->getChildren().empty());
    const void* gone = made.front();
    // Only the root's own blocks remain (its action roots).
    root.reset();
    EXPECT_EQ(pool.liveBlocks(), before);
#if defined(ACTOR_LAYOUT_TEST_ASAN)
    // A stale pointer to a deleted actor meets poison, its table pointer included.
    EXPECT_TRUE(__asan_address_is_poisoned(gone));
#else
    (void)gone;
#endif
}

TEST_F(ActorLayoutScenePool, ASceneThatRemakesItsActorsEveryFrameKeepsItsPoolSize) {
    BlockPool& pool = scene_pool::pool();
    ActorBase root;
    std::vector<size_t> sizes;
    for (int frame = 0; frame < 30; ++frame) {
        for (int i = 0; i < 200; ++i) {
            ActorBase* actor = ActorBase::spawn(&root, new SpriteActor);
            actor->addAction(new actions::SleepAction(0));
            actor->addAction(new actions::DestroyAction(0));
        }
        tickTree(&root, 0.016f);
        purgeDestroyed(&root);
        sizes.push_back(pool.chunkBytes());
    }
    EXPECT_TRUE(root.getChildren().empty());
    EXPECT_EQ(sizes[10], sizes.back());
}

}  // namespace
}  // namespace engine::scene_test

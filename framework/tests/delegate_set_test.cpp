// The delegate set: changes made while firing are held back to the outermost
// firing's end, removals before additions; members are never touched after their
// removal.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/runtime/delegate_set.h"

namespace {

using Trace = std::vector<std::string>;

// Declared ahead of its definition because told and onTold take a Set&, and naming the set type
// through a reference needs no complete Observer.
struct Observer;
using Set = fw::DelegateSet<Observer>;

// Holds its trace by reference, so a test declares the trace before its observers and lets it go
// after them.
struct Observer : fw::DelegateSetMember {
    Observer(std::string name, Trace& trace) : name(std::move(name)), trace(trace) {}
    // The set arrives as the firing's own argument, so that the action can change the very set
    // that is calling this member.
    void told(Set& set) {
        trace.push_back(name);
        if (onTold) {
            // Once: a nested firing must not loop.
            auto action = std::move(onTold);
            // A moved-from std::function has no specified state, so it is emptied by hand; the
            // check above is then surely false when a nested firing comes back here.
            onTold = nullptr;
            action(set);
        }
    }
    // std::to_string writes a double with six decimals, so 3.5 is traced as "3.500000".
    void three(int a, const std::string& b, double c) {
        trace.push_back(name + " " + std::to_string(a) + " " + b + " " + std::to_string(c));
    }
    std::string name;
    Trace& trace;
    std::function<void(Set&)> onTold;
};

// A set of A, B and C; each row sets what members do when told, fires twice
// (the second firing shows the set as the first left it) and notes the count
// inside and after.
TEST(DelegateSet, ChangesMadeWhileFiringTable) {
    // arrange gets five observers, of which only the first three are in the set; o[3] and o[4], D
    // and E, are spares for the rows that add.
    struct Row {
        const char* name;
        std::function<void(Set&, std::vector<std::unique_ptr<Observer>>&)> arrange;
        Trace firstFiring;
        Trace secondFiring;
        size_t countAfter;
    };
    const std::vector<Row> rows = {
        {"a member removes itself",
         [](Set&, auto& o) {
             // Inside the firing the count is still 3, since the removal is only noted; it drops
             // to 2 once the firing ends.
             o[1]->onTold = [b = o[1].get()](Set& s) {
                 s.removeDelegate(b);
                 b->trace.push_back("count " + std::to_string(s.count()));
             };
         },
         {"A", "B", "count 3", "C"},
         {"A", "C"},
         2},
        {"a member added while firing waits for the next firing",
         [](Set&, auto& o) {
             // D is added twice and counted once: 3 members during the firing, 4 after it, not 5.
             o[0]->onTold = [d = o[3].get()](Set& s) {
                 s.addDelegate(d);
                 s.addDelegate(d);
                 d->trace.push_back("count " + std::to_string(s.count()));
             };
         },
         {"A", "count 3", "B", "C"},
         {"A", "B", "C", "D"},
         4},
        {"added then removed in one firing",
         [](Set&, auto& o) {
             o[0]->onTold = [d = o[3].get()](Set& s) {
                 s.addDelegate(d);
                 s.removeDelegate(d);
             };
         },
         {"A", "B", "C"},
         {"A", "B", "C"},
         3},
        {"removed then added again in one firing keeps it, in its place",
         [](Set&, auto& o) {
             // Carrying out both changes at the end, removal first, would leave A, C, B. The
             // second trace A, B, C shows that the addition cancels the waiting removal, and B is
             // still told in the first firing.
             o[0]->onTold = [b = o[1].get()](Set& s) {
                 s.removeDelegate(b);
                 s.addDelegate(b);
             };
         },
         {"A", "B", "C"},
         {"A", "B", "C"},
         3},
        {"removeAll while firing keeps the held-back addition",
         [](Set&, auto& o) {
             // B and C are passed over for the rest of the firing although the count still says 3.
             // D, added before removeAll, is not swept away with them and is alone in the second
             // firing.
             o[0]->onTold = [d = o[3].get()](Set& s) {
                 s.addDelegate(d);
                 s.removeAllDelegates();
                 d->trace.push_back("count " + std::to_string(s.count()));
             };
         },
         {"A", "count 3"},
         {"D"},
         1},
        {"a nested firing applies nothing until the outer one ends",
         [](Set&, auto& o) {
             // A's action is used up before it fires again, so the inner firing only traces A,
             // then goes on to B and C.
             o[0]->onTold = [a = o[0].get()](Set& s) {
                 a->trace.push_back("nested:");
                 s.fire(&Observer::told, s);
                 a->trace.push_back("outer again, count " + std::to_string(s.count()));
             };
             // B removes itself in the inner firing, so the outer one skips it and goes from A
             // straight to C. E joins when the outer firing ends: 3 - 1 + 1 = 3.
             o[1]->onTold = [b = o[1].get(), e = o[4].get()](Set& s) {
                 s.removeDelegate(b);
                 s.addDelegate(e);
             };
         },
         {"A", "nested:", "A", "B", "C", "outer again, count 3", "C"},
         {"A", "C", "E"},
         3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Trace trace;
        // Each observer has its own allocation, so the raw pointers held by the set and by the
        // actions stay valid while the vector grows.
        std::vector<std::unique_ptr<Observer>> o;
        for (const char* name : {"A", "B", "C", "D", "E"}) o.push_back(std::make_unique<Observer>(name, trace));
        Set set;
        for (int i = 0; i < 3; ++i) set.addDelegate(o[i].get());
        row.arrange(set, o);
        set.fire(&Observer::told, set);
        EXPECT_EQ(trace, row.firstFiring);
        EXPECT_FALSE(set.isFiring());
        EXPECT_EQ(set.count(), row.countAfter);
        // Emptied so that the second comparison sees the second firing alone; the actions ran in
        // the first and do not run again.
        trace.clear();
        set.fire(&Observer::told, set);
        EXPECT_EQ(trace, row.secondFiring);
        set.removeAllDelegates();
    }
}

// The repeated A neither moves it nor has it told twice, and removing B a second time changes
// nothing. Both forms of fire are used: a member function with its arguments, and a callable that
// takes the member first.
TEST(DelegateSet, FiresThreeArgumentsInOrderAndIgnoresNullAndRepeats) {
    Trace trace;
    Observer a("A", trace), b("B", trace);
    Set set;
    set.addDelegate(&a);
    set.addDelegate(nullptr);
    set.addDelegate(&b);
    set.addDelegate(&a);
    EXPECT_EQ(set.count(), 2u);
    set.fire(&Observer::three, 1, std::string("two"), 3.5);
    set.fire([](Observer& o, int n) { o.trace.push_back(o.name + " lambda " + std::to_string(n)); }, 4);
    EXPECT_EQ(trace, (Trace{"A 1 two 3.500000", "B 1 two 3.500000", "A lambda 4", "B lambda 4"}));
    set.removeDelegate(&b);
    set.removeDelegate(&b);
    EXPECT_EQ(set.count(), 1u);
    set.removeAllDelegates();
}

// Observers that hold their observation: one freed while registered, one freed by
// another member in the middle of a firing. Neither is touched afterwards (the
// sanitizer would report the use).
TEST(DelegateSet, ScopedObservationsLeaveTheSetWhenTheirObserverGoes) {
    // The observation is a member of the derived class, so it is destroyed before the Observer
    // base. The set has let go by the time the base's own destruction runs.
    struct Scoped : Observer {
        Scoped(std::string name, Trace& trace, Set& set) : Observer(std::move(name), trace), observation(set, this) {}
        fw::ScopedObservation<Observer> observation;
    };
    Trace trace;
    Set set;
    Observer first("first", trace);
    set.addDelegate(&first);
    auto freedBefore = std::make_unique<Scoped>("freed before", trace, set);
    auto freedDuring = std::make_unique<Scoped>("freed during", trace, set);
    EXPECT_EQ(set.count(), 3u);
    freedBefore.reset();
    EXPECT_EQ(set.count(), 2u);
    // The first member frees the one that would be told next; the firing must skip it without
    // reading its memory.
    first.onTold = [&](Set&) { freedDuring.reset(); };
    set.fire(&Observer::told, set);
    EXPECT_EQ(trace, Trace{"first"});
    EXPECT_EQ(set.count(), 1u);
    set.removeAllDelegates();

    // The set going first leaves the handle empty, and its destruction harmless.
    Trace later;
    auto shortLived = std::make_unique<Set>();
    auto outliving = std::make_unique<Scoped>("outliving", later, *shortLived);
    // Moving hands the registration over: the source stops observing, and it is the new handle
    // that must notice the set's end.
    fw::ScopedObservation<Observer> moved = std::move(outliving->observation);
    EXPECT_FALSE(outliving->observation.isObserving());
    EXPECT_TRUE(moved.isObserving());
    shortLived.reset();
    EXPECT_FALSE(moved.isObserving());
}

#ifndef NDEBUG
// Built only without NDEBUG, as the check exists in debug builds alone. EXPECT_DEATH runs the
// block in a child process and matches the text against its error output.
TEST(DelegateSet, AMemberFreedWhileHeldIsCaughtInDebugBuilds) {
    EXPECT_DEATH(
        {
            Trace trace;
            Set set;
            auto leaking = std::make_unique<Observer>("leaking", trace);
            set.addDelegate(leaking.get());
            leaking.reset();
        },
        "freed while a delegate set still holds it");
}
#endif

}  // namespace

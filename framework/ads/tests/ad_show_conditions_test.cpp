// The ad show rules and their sets.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/ads/ad_show_conditions.h"
#include "framework/ads/tests/ads_test_support.h"

namespace {

using fw::ads::AdShowConditions;

// The table test below replays these one by one on a single rig, so time and counts add up from
// step to step. `seconds` is ignored for AdShown and InterstitialShown, which report a show at the
// current moment, and `expected` is read only for Ask.
struct Step {
    enum Op { Ask, AdShown, InterstitialShown, Background, WallBack };
    Op op;
    // Seconds the clock moves before the step (Background: the stay; WallBack: how far).
    double seconds;
    bool expected = false;
};

// `build` fills an empty set before it is bound to a runtime. `withController` picks that runtime:
// false gives one whose application controller is null.
struct Row {
    const char* name;
    std::function<void(AdShowConditions&)> build;
    std::vector<Step> steps;
    bool withController = true;
};

TEST(AdShowConditions, RulesAnswerAsTheirBookkeepingSays) {
    const std::vector<Row> rows = {
        {"an empty set always holds", [](AdShowConditions&) {}, {{Step::Ask, 0, true}}},
        {"one minute: 59 s no, 60 s yes, again after a show",
         [](AdShowConditions& c) { c.addTimeIntervalCondition(1.0); },
         {{Step::Ask, 59, false},
          {Step::Ask, 1, true},
          {Step::AdShown, 0},
          {Step::Ask, 59.5, false},
          {Step::Ask, 0.5, true}}},
        {"a negative minimum always holds",
         [](AdShowConditions& c) { c.addTimeIntervalCondition(-1.0); },
         {{Step::Ask, 0, true}}},
        {"the minute is steady time: a calendar set back takes none away",
         [](AdShowConditions& c) { c.addTimeIntervalCondition(1.0); },
         {{Step::Ask, 30, false}, {Step::WallBack, 3600}, {Step::Ask, 30, true}}},
        {"a cap of 3 holds on the third request and starts again on a show",
         [](AdShowConditions& c) { c.addFequencyCapCondition(3); },
         {{Step::Ask, 0, false},
          {Step::Ask, 0, false},
          {Step::Ask, 0, true},
          {Step::AdShown, 0},
          {Step::Ask, 0, false},
          {Step::Ask, 0, false},
          {Step::Ask, 0, true}}},
        {"a cap of 1 allows every request",
         [](AdShowConditions& c) { c.addFequencyCapCondition(1); },
         {{Step::Ask, 0, true}, {Step::Ask, 0, true}}},
        {"the global 30 s: yes before any interstitial, no at 30.0 s, yes at 30.1 s",
         [](AdShowConditions& c) { c.addGlobalInterstitialTimeInterval(30.0); },
         {{Step::Ask, 0, true}, {Step::InterstitialShown, 0}, {Step::Ask, 30.0, false}, {Step::Ask, 0.1, true}}},
        {"the global rule ignores its own ad's shows",
         [](AdShowConditions& c) { c.addGlobalInterstitialTimeInterval(30.0); },
         {{Step::AdShown, 0}, {Step::Ask, 0, true}}},
        {"background 5 min: cold start no, 300 s yes, 299 s no",
         [](AdShowConditions& c) { c.addBackgroundTimeIntervalWithDefaultTime(); },
         {{Step::Ask, 0, false},
          {Step::Background, 300},
          {Step::Ask, 0, true},
          {Step::Background, 299},
          {Step::Ask, 0, false}}},
        {"background without an application controller never holds",
         [](AdShowConditions& c) { c.addBackgroundTimeInterval(0); },
         {{Step::Ask, 0, false}},
         false},
        {"every rule must hold: a cap met while the minute is not",
         [](AdShowConditions& c) {
             // The questions fall at 10, 20, 30 and 60 s. At 30 s the cap of 3 is met and only the
             // minute refuses. If canShow stopped at the first no, the cap would have counted just
             // one request by 60 s and the last answer would be no.
             c.addTimeIntervalCondition(1.0);
             c.addFequencyCapCondition(3);
         },
         // The cap counts the refused requests too: once the minute is up, it is already met.
         {{Step::Ask, 10, false}, {Step::Ask, 10, false}, {Step::Ask, 10, false}, {Step::Ask, 30, true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row keeps the clock, the background stay and the last interstitial
        // date of one row out of the next.
        ads_test::AdsRig rig;
        // Shares the rig's clock, loop and notifications, so the missing controller is the one
        // difference a rule can notice.
        fw::ads::AdRuntime bare{rig.clock, rig.loop, rig.notifications, nullptr};
        AdShowConditions conditions;
        row.build(conditions);
        // Both operands are lvalues of one type, so the conditional yields the chosen runtime
        // itself, not a copy. That matters for rig.ads, which the InterstitialShown step changes
        // after the binding.
        conditions.bind(row.withController ? rig.ads : bare);
        size_t n = 0;
        for (const Step& step : row.steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            switch (step.op) {
                case Step::Ask:
                    // Moves the clock without rig.advance, so timers that fall due are not run
                    // here. The time passes before the question: Ask 59 followed by Ask 1 puts the
                    // second question at 60 s.
                    rig.clock.advance(step.seconds);
                    EXPECT_EQ(conditions.canShow(), step.expected);
                    break;
                // Reaches only this set's rules. The global interval does not react to it, which
                // the row about its own ad's shows checks.
                case Step::AdShown: conditions.reportAdDidShow(); break;
                // A static call that takes the runtime and not the set, so the bound rule can
                // learn of the show only through rig.ads.
                case Step::InterstitialShown: AdShowConditions::interstitialAdShown(rig.ads); break;
                // The controller is back in the foreground when this returns, so a following Ask
                // with 0 seconds judges a finished stay of exactly this length.
                case Step::Background: rig.stayInBackground(step.seconds); break;
                case Step::WallBack: rig.clock.setWallBack(step.seconds); break;
            }
        }
    }
}

// Counts the questions and answers as told.
struct CountingRule : fw::ads::AdShowCondition {
    explicit CountingRule(bool answer) : answer(answer) {}
    // Counts before answering, so a refusal is counted like a yes.
    bool conditionMeet() override {
        ++asked;
        return answer;
    }
    void reportAdShown() override { ++shown; }
    bool answer;
    int asked = 0;
    int shown = 0;
};

// The refusing rule goes in first on purpose: were the set to stop at a no, the other two would
// stay unasked and the sum would be 1, not 3.
TEST(AdShowConditions, EveryRuleIsAskedAfterANoAndEveryRuleHearsAShow) {
    AdShowConditions conditions;
    // The test keeps its own shared pointers, so the counters can still be read after the rules
    // are handed to the set.
    auto no = std::make_shared<CountingRule>(false), yes = std::make_shared<CountingRule>(true),
         last = std::make_shared<CountingRule>(true);
    conditions.addCondition(no);
    conditions.addCondition(yes);
    conditions.addCondition(last);
    EXPECT_FALSE(conditions.canShow());
    EXPECT_EQ(no->asked + yes->asked + last->asked, 3);
    // The report comes after a refused canShow, so it must reach the rules whatever they last
    // answered.
    conditions.reportAdDidShow();
    EXPECT_EQ(no->shown + yes->shown + last->shown, 3);
}

TEST(AdShowConditions, TheLastInterstitialDateBelongsToTheRuntimeAndResets) {
    ads_test::AdsRig rig;
    AdShowConditions a, b;
    a.addGlobalInterstitialTimeInterval(30);
    b.addGlobalInterstitialTimeInterval(30);
    a.bind(rig.ads);
    b.bind(rig.ads);
    // A show anywhere holds every global rule of the runtime back.
    AdShowConditions::interstitialAdShown(rig.ads);
    // Only 10 of the 30 seconds have passed, so both sets refuse although neither was told of a
    // show itself.
    rig.clock.advance(10);
    EXPECT_FALSE(a.canShow());
    EXPECT_FALSE(b.canShow());
    // The clock does not move between the refusals and the yes, so the yes can come only from the
    // forgotten date.
    rig.ads.reset();
    EXPECT_TRUE(a.canShow());
}

TEST(AdShowConditionsDeathTest, ANegativeGlobalIntervalIsRefused) {
    AdShowConditions conditions;
    // With assertions on, the statement runs in a child process that must die with this message.
    // With NDEBUG it runs in this process and must return, which is why the set is inspected only
    // in that build: there the refused rule must not have been added.
    EXPECT_DEBUG_DEATH(conditions.addGlobalInterstitialTimeInterval(-1), "Time interval cannot be negative.");
#ifdef NDEBUG
    EXPECT_TRUE(conditions.conditions().empty());
#endif
}

}  // namespace

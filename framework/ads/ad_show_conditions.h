#pragma once
// When an ad may show: small rules, each asked whether an ad may show now (which
// may update its own bookkeeping) and told when the ad showed (which resets it).
// A set of rules belongs to one ad; the ad shows only when every rule holds, and
// an empty set always holds. Four rules:
//   - a minimum time between two shows of the ad (time since the set was made or
//     the ad last showed), measured on the steady clock so that a calendar set back
//     takes no time away;
//   - a frequency cap: every n-th request after a show;
//   - a minimum time since any interstitial was shown in the application
//     (strictly more than the interval; holds before the first);
//   - a minimum length of the last stay in the background (never holds at cold
//     start or without an application controller).
//
// The game describes a set when it registers an ad (the add...() calls, kept as
// values that compare equal); the ad add-on makes the live rules on its runtime
// when it takes the set (bind).
#include <memory>
#include <vector>

namespace fw::ads {

class AdRuntime;

class AdShowCondition {
public:
    virtual ~AdShowCondition() = default;
    // May an ad show now; may update the rule's state.
    virtual bool conditionMeet() = 0;
    // An ad of the owning set was shown.
    virtual void reportAdShown() = 0;
};

class AdShowConditions {
public:
    enum class Kind {
        // Minutes the last stay in the background lasted at least.
        BackgroundTimeInterval,
        // Minutes since this ad last showed.
        TimeInterval,
        // Seconds since any interstitial last showed.
        GlobalInterstitialTimeInterval,
        // Requests after a show before the next may show.
        FrequencyCap,
    };
    struct Condition {
        Kind kind;
        double value;
        bool operator==(const Condition&) const = default;
    };
    static constexpr double kDefaultBackgroundMinutes = 5.0;

    void addTimeIntervalCondition(double minutes) { m_conditions.push_back({Kind::TimeInterval, minutes}); }
    void addFequencyCapCondition(int requests) { m_conditions.push_back({Kind::FrequencyCap, double(requests)}); }
    // A negative interval is refused (logged, a debug assertion): the set gets no rule.
    void addGlobalInterstitialTimeInterval(double seconds);
    void addBackgroundTimeInterval(double minutes) { m_conditions.push_back({Kind::BackgroundTimeInterval, minutes}); }
    void addBackgroundTimeIntervalWithDefaultTime() { addBackgroundTimeInterval(kDefaultBackgroundMinutes); }
    // A rule made elsewhere, live at once (after the bound ones).
    void addCondition(std::shared_ptr<AdShowCondition> condition);

    const std::vector<Condition>& conditions() const { return m_conditions; }
    // The described conditions; the live rules are not compared.
    bool operator==(const AdShowConditions& other) const { return m_conditions == other.m_conditions; }

    // Makes the live rules of the described conditions on `runtime`, in order; a
    // set already bound is left as it is. Copies of a bound set share its rules.
    void bind(AdRuntime& runtime);
    bool isBound() const { return m_bound; }

    // Every rule is asked, in order, even after one said no.
    bool canShow();
    void reportAdDidShow();
    // An interstitial was shown somewhere in the application.
    static void interstitialAdShown(AdRuntime& runtime);

private:
    std::vector<Condition> m_conditions;
    std::vector<std::shared_ptr<AdShowCondition>> m_rules;
    std::vector<std::shared_ptr<AdShowCondition>> m_added;
    bool m_bound = false;
};

// The rules, for tests and for sets built by hand.
class TimeIntervalCondition final : public AdShowCondition {
public:
    // Negative minutes count as 0.
    TimeIntervalCondition(const AdRuntime& runtime, double minutes);
    bool conditionMeet() override;
    void reportAdShown() override;
    double elapsedTime() const { return m_elapsedTime; }

private:
    const AdRuntime& m_runtime;
    double m_minBetweenShows;
    double m_elapsedTime = 0;
    double m_lastTime;
};

class FrequencyCapCondition final : public AdShowCondition {
public:
    explicit FrequencyCapCondition(int showAfterNumberOfRequests)
        : m_showAfterNumberOfRequests(showAfterNumberOfRequests) {}
    bool conditionMeet() override { return ++m_showRequestCount >= m_showAfterNumberOfRequests; }
    void reportAdShown() override { m_showRequestCount = 0; }

private:
    int m_showAfterNumberOfRequests;
    int m_showRequestCount = 0;
};

class GlobalInterstitialTimeIntervalCondition final : public AdShowCondition {
public:
    // `seconds` is not negative (AdShowConditions refuses that).
    GlobalInterstitialTimeIntervalCondition(const AdRuntime& runtime, double seconds)
        : m_runtime(runtime), m_timeInterval(seconds) {}
    bool conditionMeet() override;
    void reportAdShown() override {}

private:
    const AdRuntime& m_runtime;
    double m_timeInterval;
};

class BackgroundTimeIntervalCondition final : public AdShowCondition {
public:
    // Negative minutes count as 0.
    BackgroundTimeIntervalCondition(const AdRuntime& runtime, double minutes);
    bool conditionMeet() override;
    void reportAdShown() override {}

private:
    const AdRuntime& m_runtime;
    double m_timeInterval;
};

}  // namespace fw::ads

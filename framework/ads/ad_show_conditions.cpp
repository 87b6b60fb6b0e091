/*
 * Makes live rules out of a set's described conditions and puts each show request to them. bind
 * must run before canShow, since a set that is not bound has only the rules added by hand to ask.
 * canShow is asked before a show and reportAdDidShow is told after it, which restarts the rules
 * that count time or requests. The application-wide rule instead compares wall times with the date
 * in AdRuntime, which interstitialAdShown writes.
 */
#include "framework/ads/ad_show_conditions.h"

#include <algorithm>
#include <cassert>

#include "framework/ads/ad_runtime.h"
#include "framework/runtime/shell_clock.h"
#include "platform/os/system_log.h"

namespace fw::ads {

void AdRuntime::interstitialAdShown() { m_lastInterstitialShown = clock.wall(); }

void AdShowConditions::addGlobalInterstitialTimeInterval(double seconds) {
    // Written as a negated comparison so that NaN is refused along with negative values.
    if (!(seconds >= 0)) {
        platform::systemLog("AdShowConditions: Time interval cannot be negative.");
        assert(!"AdShowConditions: Time interval cannot be negative.");
        return;
    }
    m_conditions.push_back({Kind::GlobalInterstitialTimeInterval, seconds});
}

void AdShowConditions::addCondition(std::shared_ptr<AdShowCondition> condition) {
    if (condition) m_added.push_back(std::move(condition));
}

void AdShowConditions::bind(AdRuntime& runtime) {
    // A second pass would append every rule again.
    if (m_bound) return;
    m_bound = true;
    for (const Condition& c : m_conditions) {
        switch (c.kind) {
            case Kind::TimeInterval:
                m_rules.push_back(std::make_shared<TimeIntervalCondition>(runtime, c.value));
                break;
            case Kind::FrequencyCap:
                // With a cap of 3, the first two requests after a show are refused (1 and 2 are
                // below 3) and the third passes, as do later ones until a show sets the count back
                // to 0.
                m_rules.push_back(std::make_shared<FrequencyCapCondition>(static_cast<int>(c.value)));
                break;
            case Kind::GlobalInterstitialTimeInterval:
                m_rules.push_back(std::make_shared<GlobalInterstitialTimeIntervalCondition>(runtime, c.value));
                break;
            case Kind::BackgroundTimeInterval:
                m_rules.push_back(std::make_shared<BackgroundTimeIntervalCondition>(runtime, c.value));
                break;
        }
    }
}

bool AdShowConditions::canShow() {
    bool all = true;
    // No short cut: each rule's bookkeeping runs on every request.
    for (const auto& rule : m_rules) all = rule->conditionMeet() && all;
    // The call stands left of && here too; swapped, a frequency cap would miss the requests an
    // earlier rule refused.
    for (const auto& rule : m_added) all = rule->conditionMeet() && all;
    return all;
}

void AdShowConditions::reportAdDidShow() {
    for (const auto& rule : m_rules) rule->reportAdShown();
    for (const auto& rule : m_added) rule->reportAdShown();
}

void AdShowConditions::interstitialAdShown(AdRuntime& runtime) { runtime.interstitialAdShown(); }

// The wait starts at construction: 2 minutes hold back even the first show for 120 s.
TimeIntervalCondition::TimeIntervalCondition(const AdRuntime& runtime, double minutes)
    : m_runtime(runtime), m_minBetweenShows(std::max(0.0, minutes * 60)), m_lastTime(runtime.clock.steady()) {}

bool TimeIntervalCondition::conditionMeet() {
    const double now = m_runtime.clock.steady();
    m_elapsedTime += std::max(0.0, now - m_lastTime);
    m_lastTime = now;
    return m_elapsedTime >= m_minBetweenShows;
}

void TimeIntervalCondition::reportAdShown() {
    m_elapsedTime = 0;
    m_lastTime = m_runtime.clock.steady();
}

bool GlobalInterstitialTimeIntervalCondition::conditionMeet() {
    // With an interval of 60, an interstitial shown exactly 60 s ago still blocks.
    return m_runtime.clock.wall() - m_runtime.lastInterstitialShown() > m_timeInterval;
}

BackgroundTimeIntervalCondition::BackgroundTimeIntervalCondition(const AdRuntime& runtime, double minutes)
    : m_runtime(runtime), m_timeInterval(std::max(0.0, minutes * 60)) {}

bool BackgroundTimeIntervalCondition::conditionMeet() {
    if (!m_runtime.controller) return false;
    // 0 before the first return, so a cold start does not hold.
    return m_timeInterval <= m_runtime.controller->timeElapsedInBackground();
}

}  // namespace fw::ads

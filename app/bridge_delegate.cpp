/*
 * Answers named questions from the facts object and passes game events on to the controller.
 * Either may be unset: the answers that depend on facts then become false or an empty name, and
 * events are dropped. The two ".name" queries carry a std::string and the other known ones a bool,
 * and std::any_cast needs that exact type.
 */
#include "app/bridge_delegate.h"

#include "engine/foundation/log.h"

namespace engine {

std::optional<std::any> BridgeDelegate::query(const std::string& name) {
    auto leaderboards = [this] { return m_facts && m_facts->isLeaderboardServiceSupported(); };
    // In this order; names are compared byte for byte.
    if (name == "ads.disabled") return std::any(m_facts && m_facts->adsAreDisabled());
    if (name == "ads.buyoutsupported") return std::any(m_facts && m_facts->hasAdNetworkAddon());
    if (name == "leaderboards.supported") return std::any(leaderboards());
    if (name == "achievements.supported") return std::any(leaderboards());
    // Not offered in this build, although the controller handles their events.
    if (name == "twitter.supported") return std::any(false);
    if (name == "facebook.supported") return std::any(false);
    if (name == "email.supported") return std::any(false);
    if (name == "moregames.supported") return std::any(true);
    if (name == "leaderboards.name" || name == "achievements.name")
        return std::any(std::string(leaderboards() ? "gamecenter" : ""));
    dbg::print("GameBridgeController: Unknown query: %s", name.c_str());
    // Tells an unknown name apart from a known one whose answer is false.
    return std::nullopt;
}

void BridgeDelegate::onGameEvent(const GameEventContext& event) {
    if (m_controller) m_controller->onGameEvent(event);
}

}  // namespace engine

/*
 * Answers the game's named queries from the application's facts and passes its events to the
 * controller. query() gets its values from answer() and only rewraps them, so a caller sees the
 * same result by either route. The facts and the controller are tested for null at each use, since
 * either may be missing.
 */
#include "app/bridge/bridge_delegate.h"

#include "engine/foundation/log.h"

namespace engine {

QueryAnswer BridgeDelegate::answer(std::string_view name) {
    // A lambda, so the facts are asked only when a leaderboard or achievement name matches.
    auto leaderboards = [this] { return m_facts && m_facts->isLeaderboardServiceSupported(); };
    auto flag = [](bool value) {
        QueryAnswer out;
        out.kind = QueryAnswer::Kind::Boolean;
        out.flag = value;
        return out;
    };
    // In this order; names are compared byte for byte.
    if (name == "ads.disabled") return flag(m_facts && m_facts->adsAreDisabled());
    if (name == "ads.buyoutsupported") return flag(m_facts && m_facts->hasAdNetworkAddon());
    if (name == "leaderboards.supported") return flag(leaderboards());
    if (name == "achievements.supported") return flag(leaderboards());
    // Not offered in this build, although the controller handles their events.
    if (name == "twitter.supported") return flag(false);
    if (name == "facebook.supported") return flag(false);
    if (name == "email.supported") return flag(false);
    if (name == "moregames.supported") return flag(true);
    if (name == "ads.main_menu_banner_height") {
        QueryAnswer out;
        out.kind = QueryAnswer::Kind::Number;
        out.number = m_facts ? m_facts->mainMenuBannerHeight() : 0;
        return out;
    }
    if (name == "leaderboards.name" || name == "achievements.name") {
        QueryAnswer out;
        out.kind = QueryAnswer::Kind::String;
        // Without the service the answer is still a String, its text left at the default, and not
        // None.
        if (leaderboards()) out.text = "gamecenter";
        return out;
    }
    // The view need not end in a zero byte, so its length goes along with the pointer.
    dbg::print("GameBridgeController: Unknown query: %.*s", static_cast<int>(name.size()), name.data());
    return {};
}

std::optional<std::any> BridgeDelegate::query(const std::string& name) {
    QueryAnswer out = answer(name);
    switch (out.kind) {
        case QueryAnswer::Kind::Boolean: return std::any(out.flag);
        case QueryAnswer::Kind::String: return std::any(std::move(out.text));
        // A std::any is read back by exact type: BridgeLog::renderValue looks for float and would
        // print a double as "?".
        case QueryAnswer::Kind::Number: return std::any(static_cast<float>(out.number));
        case QueryAnswer::Kind::None: break;
    }
    return std::nullopt;
}

void BridgeDelegate::onGameEvent(const GameEventContext& event) {
    if (m_controller) m_controller->onGameEvent(event);
}

}  // namespace engine

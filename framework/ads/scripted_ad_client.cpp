/*
 * Makes the scripted ads and keeps a raw pointer to each, so a test can still drive an object
 * whose ownership has gone to the caller.
 */
#include "framework/ads/scripted_ad_client.h"

namespace fw::ads {

// Take-over is reported before shown. The delegate member is read afresh for each call, so no
// callback before the last may destroy this object.
void ScriptedAdClient::Interstitial::playShownAd() {
    delegate.interstitialWillTakeOverFullScreen();
    delegate.interstitialShown();
    delegate.interstitialWillGiveBackFullScreen();
    delegate.interstitialHidden();
}

std::unique_ptr<ClientInterstitial> ScriptedAdClient::createInterstitial(const std::string&, const std::string& zoneId,
                                                                         InterstitialDelegate& delegate) {
    auto made = std::make_unique<Interstitial>(delegate);
    made->zoneId = zoneId;
    interstitials.push_back(made.get());
    return made;
}

std::unique_ptr<ClientBanner> ScriptedAdClient::createBanner(const std::string&, const std::string& zoneId,
                                                             BannerAnchor anchor, BannerDelegate& delegate) {
    auto made = std::make_unique<Banner>(delegate, anchor, m_bannerSize);
    made->zoneId = zoneId;
    banners.push_back(made.get());
    return made;
}

}  // namespace fw::ads

#pragma once
// The client that never fills: every request fails on the next turn of the run
// loop with {"AdClient", 204, "No fill"}, so interstitials end in state 3 at once
// and banners never show. kirvolt's --ads=null, for the failure paths.
#include "framework/ads/ad_mediation_client.h"
#include "framework/runtime/run_loop.h"

namespace fw::ads {

class NullAdClient : public AdMediationClient {
public:
    explicit NullAdClient(RunLoop& runLoop) : m_runLoop(runLoop) {}
    std::unique_ptr<ClientInterstitial> createInterstitial(const std::string& publisherId, const std::string& zoneId,
                                                           InterstitialDelegate& delegate) override;
    std::unique_ptr<ClientBanner> createBanner(const std::string& publisherId, const std::string& zoneId,
                                               BannerAnchor anchor, BannerDelegate& delegate) override;

private:
    RunLoop& m_runLoop;
};

}  // namespace fw::ads

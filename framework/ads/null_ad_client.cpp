/*
 * Makes ads for a network with nothing to offer. The interstitial answers a request with a failure
 * posted through a zero-delay run loop timer; the banner ignores its requests and keeps just a
 * paused flag. An interstitial borrows the run loop and its caller's delegate by reference, so
 * both must outlive it.
 */
#include "framework/ads/null_ad_client.h"

#include "framework/ads/ad_layer.h"

namespace fw::ads {

namespace {

class NullInterstitial final : public ClientInterstitial {
public:
    NullInterstitial(RunLoop& runLoop, InterstitialDelegate& delegate) : m_runLoop(runLoop), m_delegate(delegate) {}
    ~NullInterstitial() override {
        // The timer's lambda holds this, so a pending one must be cancelled before the object
        // goes.
        if (m_timer) m_runLoop.cancel(m_timer);
    }
    void setTargeting(const std::string&) override {}
    void setRequestTimeout(double) override {}
    void cache() override {
        // Requests made while a failure is pending fold into it: cache() then show() in one turn
        // give one interstitialFailed.
        if (m_timer) return;
        m_timer = m_runLoop.after(0, [this] {
            // Cleared first, so a delegate that asks again from its callback gets a new timer. No
            // member is touched after the report.
            m_timer = 0;
            m_delegate.interstitialFailed({kAdClientErrorDomain, kAdClientNoFill, "No fill"});
        });
    }
    void show() override {
        // Nothing is ever cached; a show has nothing to present.
        cache();
    }

private:
    RunLoop& m_runLoop;
    InterstitialDelegate& m_delegate;
    RunLoop::TimerId m_timer = 0;
};

class NullBanner final : public ClientBanner {
public:
    void setTargeting(const std::string&) override {}
    void setRefreshInterval(double) override {}
    void cache() override {}
    void show() override {}
    void setPaused(bool paused) override { m_paused = paused; }
    bool isPaused() const override { return m_paused; }
    ui::Size adSize() const override { return {}; }
    void relayout() override {}
    const std::shared_ptr<AdView>& view() const override { return m_view; }

private:
    std::shared_ptr<AdView> m_view = std::make_shared<AdView>();
    bool m_paused = false;
};

}  // namespace

std::unique_ptr<ClientInterstitial> NullAdClient::createInterstitial(const std::string&, const std::string&,
                                                                     InterstitialDelegate& delegate) {
    return std::make_unique<NullInterstitial>(m_runLoop, delegate);
}

std::unique_ptr<ClientBanner> NullAdClient::createBanner(const std::string&, const std::string&, BannerAnchor,
                                                         BannerDelegate&) {
    return std::make_unique<NullBanner>();
}

}  // namespace fw::ads

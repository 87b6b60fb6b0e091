/*
 * Calls from the wrappers end in plain public fields: counters for requests, last values for
 * settings. Reports go the other way, when a test calls the public delegate of an ad or of the
 * currency manager, or one of the helpers that do so. The caller of a create method owns the ad,
 * while the client keeps a raw pointer for the test to reach it by. The currency manager is a
 * member, so it lives as long as the client.
 */
#pragma once
// A client for tests: it records what the wrappers ask and reports only when the
// test says so.
#include <map>
#include <string>
#include <vector>

#include "framework/ads/ad_layer.h"
#include "framework/ads/ad_mediation_client.h"

namespace fw::ads {

class ScriptedAdClient : public AdMediationClient {
public:
    class Interstitial final : public ClientInterstitial {
    public:
        explicit Interstitial(InterstitialDelegate& delegate) : delegate(delegate) {}
        void setTargeting(const std::string& text) override { targeting = text; }
        void setRequestTimeout(double seconds) override { requestTimeout = seconds; }
        void cache() override { ++cacheRequests; }
        void show() override { ++shows; }
        // A shown ad's whole course: shown, take-over, give-back, hidden.
        void playShownAd();

        // Public so that a test can send single reports in an order of its choice. It is a
        // reference, so its target must outlive this ad.
        InterstitialDelegate& delegate;
        std::string zoneId;
        std::string targeting;
        double requestTimeout = 0;
        int cacheRequests = 0;
        int shows = 0;
    };

    // Balances set by the test; the add-on's delegate is told when the test says.
    class Currency final : public CurrencyManager {
    public:
        // Keeps the pointer without owning it; a null one detaches the listener.
        void setPublisher(const std::string& id, CurrencyDelegate* d) override {
            publisherId = id;
            delegate = d;
        }
        void checkForUpdate() override { ++updateChecks; }
        // An unknown currency counts as 0 and gets no entry, which operator[] would add.
        int balance(const std::string& currency) const override {
            auto it = balances.find(currency);
            return it == balances.end() ? 0 : it->second;
        }
        // An unknown currency starts from 0 here, so taking 3 off it stores -3.
        void decreaseBalance(const std::string& currency, int amount) override { balances[currency] -= amount; }

        std::string publisherId;
        CurrencyDelegate* delegate = nullptr;
        std::map<std::string, int> balances;
        int updateChecks = 0;
    };

    class Banner final : public ClientBanner {
    public:
        Banner(BannerDelegate& delegate, BannerAnchor anchor, ui::Size size)
            : delegate(delegate), anchor(anchor), size(size) {}
        void setTargeting(const std::string& text) override { targeting = text; }
        void setRefreshInterval(double seconds) override { refreshInterval = seconds; }
        void cache() override { ++cacheRequests; }
        void show() override { ++shows; }
        void setPaused(bool value) override { paused = value; }
        bool isPaused() const override { return paused; }
        ui::Size adSize() const override { return size; }
        void relayout() override { ++relayouts; }
        const std::shared_ptr<AdView>& view() const override { return m_view; }
        // The ad arrived: the view holds it.
        void fill() {
            // Set before the report, so a delegate that looks at the view inside bannerCached()
            // finds it filled.
            m_view->holdsContent = true;
            delegate.bannerCached();
        }

        BannerDelegate& delegate;
        BannerAnchor anchor;
        ui::Size size;
        std::string zoneId;
        std::string targeting;
        double refreshInterval = 0;
        int cacheRequests = 0;
        int shows = 0;
        int relayouts = 0;
        bool paused = false;

    private:
        std::shared_ptr<AdView> m_view = std::make_shared<AdView>();
    };

    explicit ScriptedAdClient(ui::Size bannerSize = {320, 50}) : m_bannerSize(bannerSize) {}
    std::unique_ptr<ClientInterstitial> createInterstitial(const std::string& publisherId, const std::string& zoneId,
                                                           InterstitialDelegate& delegate) override;
    std::unique_ptr<ClientBanner> createBanner(const std::string& publisherId, const std::string& zoneId,
                                               BannerAnchor anchor, BannerDelegate& delegate) override;

    // Points into this client, so it must not be used after the client is gone.
    CurrencyManager* currencyManager() override { return &currency; }

    Currency currency;
    // In the order made; valid while their wrappers live.
    std::vector<Interstitial*> interstitials;
    // Entries are not removed when an ad goes, so an index stays the ad's place in order of
    // creation.
    std::vector<Banner*> banners;

private:
    ui::Size m_bannerSize;
};

}  // namespace fw::ads

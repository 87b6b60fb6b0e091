#pragma once
// The store add-ons: purchases of the game's products, and the ad buyout (a
// product that turns the ads off). Made by the factory with their product
// identifiers; nothing of them is called by the start-up.

#include "framework/application_controller_addon.h"

namespace fw::store {

class PurchaseAddon : public ApplicationControllerAddon {};

class AdBuyoutAddon : public ApplicationControllerAddon {
public:
    // Posted when the buyout was bought or restored.
    static constexpr const char* kAdBuyoutSuccessfulNotification = "__qvs_ad_buyout_successful";
};

}  // namespace fw::store

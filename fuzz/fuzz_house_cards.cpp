// The house client's card file: any bytes give at least one card, each with a
// title, at most kMaxCards of them, texts cut to their bound, shields from 1 to
// kMaxCardShields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/foundation/log.h"
#include "framework/ads/house_ad_client.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fw::ads::HouseAdClient::kMaxCardFileBytes) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto cards = fw::ads::HouseAdClient::parseCards(text, "house.json");
    if (cards.empty() || cards.size() > fw::ads::HouseAdClient::kMaxCards) std::abort();
    for (const auto& card : cards)
        if (card.title.empty() || card.title.size() > 200 || card.text.size() > 200 || card.colour > 0xFFFFFF ||
            card.shields < 1 || card.shields > fw::ads::HouseAdClient::kMaxCardShields)
            std::abort();
    return 0;
}

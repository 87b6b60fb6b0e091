// parseMessage of an asset database manifest ("manifest.db"), then everything the
// strings index does with what parsed: a parsed message must encode and parse again
// to the same bytes, and every key and style must be looked up safely.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/files/dedaro_db.h"
#include "engine/files/file.h"
#include "engine/files/messages.h"
#include "engine/foundation/log.h"
#include "proto/dedaro.pb.h"

namespace pb = engine::serialization::protobuf::dedaro;

namespace {

class IndexOnlyDb final : public engine::DedaroDb {
public:
    std::string getName() const override { return "fuzz"; }
    std::shared_ptr<engine::File> getFile(const engine::URI&, const std::string&, engine::Dedaro::Language) override {
        return nullptr;
    }
    void findFiles(engine::DedaroFileMap&, const std::string&, const std::string&, const engine::Regex&,
                   const std::string&, engine::Dedaro::Language) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (dbg::setEchoToStderr(false), true);
    (void)quiet;
    if (size > (1u << 20)) return 0;
    pb::DedaroDb message;
    if (!engine::parseMessage(message, data, static_cast<int>(size))) return 0;

    std::string once, twice;
    engine::serializeMessage(message, once);
    pb::DedaroDb again;
    if (!engine::parseMessage(again, once.data(), static_cast<int>(once.size()))) std::abort();
    engine::serializeMessage(again, twice);
    if (once != twice) std::abort();

    IndexOnlyDb db;
    db.initializeStrings(message);
    for (int i = 0; i < message.strings_size(); ++i) {
        const auto& strings = message.strings(i);
        auto language = engine::Dedaro::parseLanguage(strings.language());
        if (!language) continue;
        // A later message of the same language replaces this one.
        bool replaced = false;
        for (int j = i + 1; j < message.strings_size(); ++j) {
            replaced = replaced || engine::Dedaro::parseLanguage(message.strings(j).language()) == language;
        }
        if (replaced) continue;
        for (const auto& kv : strings.strings()) {
            auto text = db.getLocalizedString(kv.key(), *language);
            if (!text) std::abort();
            uint64_t sum = 0;
            for (uint32_t c : *text) sum += c;
            (void)sum;
        }
        for (const auto& style : strings.styles()) {
            auto s = db.getTextStyle(style.name(), *language);
            if (s.found && s.font.empty() && !style.font().empty()) std::abort();
        }
    }
    return 0;
}

// The more-games catalogue as read from the network or the cache: any bytes
// through the property-list parse, the catalogue's shape, the language choice and
// the items with their keys; the names that would become cache files; and the same
// bytes as a detail page through the tag stripper. Nothing throws, names that pass
// are plain base names, and the page's text is bounded, valid UTF-8 without
// control characters.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/plist/plist.h"
#include "framework/catalogue/library.h"
#include "framework/catalogue/library_screens.h"

namespace {

void checkName(const std::string& name) {
    if (!fw::catalogue::isSafeCacheFileName(name)) return;
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos || name.size() > 128) std::abort();
}

void checkText(const std::string& text) {
    if (text.size() > fw::catalogue::kMaxDetailTextBytes) std::abort();
    if (engine::plist::validUtf8(text) != text) std::abort();
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f) std::abort();
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fw::catalogue::kMaxCatalogueBytes) return 0;
    checkText(fw::catalogue::detailText(std::string_view(reinterpret_cast<const char*>(data), size)));

    engine::plist::Value catalogue;
    std::string error;
    if (!engine::plist::parse(data, size, catalogue, error)) return 0;
    // A library without a context: items read their keys, nothing touches the disk.
    fw::catalogue::Library none;
    const std::vector<std::string> languages = fw::catalogue::catalogueLanguages(catalogue);
    const std::string language = fw::catalogue::pickLanguage(languages, {"de_DE", "fr"});
    if (language != "en" && language != "de_DE" && language != "de" && language != "fr") std::abort();
    for (const std::string& offered : languages) {
        fw::catalogue::CatalogueEntries entries = fw::catalogue::catalogueEntries(catalogue, offered);
        const std::string prefix = entries.downloadPrefix;
        for (auto& dictionary : entries.items) {
            fw::catalogue::LibraryItem item(none, std::move(dictionary), prefix);
            checkName(item.imageName());
            checkName(item.detailFileName());
            const std::string url = fw::catalogue::joinDownloadUrl(prefix, item.imageName());
            std::string scheme = url.substr(0, 8);
            for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!url.empty() && scheme != "https://") std::abort();
            (void)fw::catalogue::isListedOnDevice(item, true);
            (void)fw::catalogue::isListedOnDevice(item, false);
            (void)item.isNew();
        }
    }
    return 0;
}

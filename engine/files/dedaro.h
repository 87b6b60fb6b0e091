#pragma once
// The registry of asset databases. It holds the user's main language, a fallback
// language and the country, the one resolver that decides which variant types the
// device takes, and the mounted databases in mount order. Lookups search the newest
// database first, so a later mount shadows earlier ones.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/uri.h"

namespace engine {

class File;
class DedaroDb;
class DedaroResolver;

// A localized text: Unicode code points inside a mounted database's message.
using CodePoints = std::span<const uint32_t>;

// Asset path → file; ordered so listings come out in a stable order.
using DedaroFileMap = std::map<std::string, std::shared_ptr<File>>;

// A text style merged over the databases. The views point into registry or database
// storage and are valid until the next getTextStyle.
struct DedaroTextStyle {
    bool found = false;
    std::string_view font;
    float size = 0.0f;
    bool field4Flag = true;
    CodePoints characters;
    CodePoints languageCharacters;
    std::optional<float> field6Value;
    bool field7Flag = false;
};

class Dedaro {
public:
    enum Language : int {
        Arabic = 0,
        German = 1,
        English = 2,
        French = 3,
        Japanese = 4,
        Italian = 5,
        Korean = 6,
        Spanish = 7,
        Chinese = 8,
        Portuguese = 9,
    };

    enum Country : int {
        Germany = 0,
        Spain = 1,
        France = 2,
        Japan = 3,
        Italy = 4,
        Korea = 5,
        Mexico = 6,
        GreatBritain = 7,
        Brazil = 8,
        Portugal = 9,
        UnitedStates = 10,
    };

    static Dedaro& get();

    // The first call only; later calls are ignored.
    void initialize(Language main, Language fallback, Country country, std::shared_ptr<DedaroResolver> resolver);
    bool isInitialized() const { return m_initialized; }

    bool mount(const std::shared_ptr<DedaroDb>& db);

    // The best variant's file: per database, newest first, the main language and then
    // the fallback language.
    std::shared_ptr<File> getFile(const URI& uri);
    // Appends one file per matching asset path, sorted by path.
    void findURIs(std::vector<std::shared_ptr<File>>& out, const std::string& scheme, const std::string& expression);
    // The main language across all databases first, then the fallback language.
    std::optional<CodePoints> getLocalizedString(std::string_view key);
    DedaroTextStyle getTextStyle(std::string_view name);

    Language getMainLanguage() const { return m_mainLanguage; }
    Language getFallbackLanguage() const { return m_fallbackLanguage; }
    Country getCountry() const { return m_country; }
    const std::shared_ptr<DedaroResolver>& getResolver() const { return m_resolver; }
    const std::vector<std::shared_ptr<DedaroDb>>& getMounted() const { return m_mounted; }

    // "ar", "de", "en", ...; empty for a value outside the table.
    static const char* languageCode(Language language);
    static std::optional<Language> parseLanguage(std::string_view text);
    // "DE", "ES", ..., "US"; empty for a value outside the table.
    static const char* countryCode(Country country);
    // Unknown texts give UnitedStates.
    static Country parseCountry(std::string_view text);

    Dedaro();
    ~Dedaro();
    Dedaro(const Dedaro&) = delete;
    Dedaro& operator=(const Dedaro&) = delete;

private:
    bool m_initialized = false;
    Language m_mainLanguage = English;
    Language m_fallbackLanguage = English;
    Country m_country = UnitedStates;
    std::shared_ptr<DedaroResolver> m_resolver;
    std::vector<std::shared_ptr<DedaroDb>> m_mounted;
    // Merged character lists of the last getTextStyle, and scratch for merging.
    std::vector<uint32_t> m_styleCharacters;
    std::vector<uint32_t> m_styleLanguageCharacters;
    std::vector<uint32_t> m_sortScratch;
    std::vector<uint32_t> m_mergeScratch;
};

}  // namespace engine

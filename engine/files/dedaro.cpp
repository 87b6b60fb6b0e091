/*
 * Answers lookups for files, path listings, texts and text styles by asking a stack of mounted
 * databases, newest first, in a main and a fallback language. initialize has to come before mount,
 * because mounting and file lookups go through the resolver it stores. File and style lookups try
 * both languages in one database before going to an older one, while texts try the main language
 * in the whole stack first. Style lookups share member buffers, so a new one overwrites the
 * character lists handed out by the last.
 */
#include "engine/files/dedaro.h"

#include <algorithm>
#include <utility>

#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/file.h"
#include "engine/foundation/log.h"
#include "engine/foundation/regex.h"
#include "engine/foundation/test_hooks.h"

namespace engine {

namespace {

constexpr size_t kBufferReserve = 64;

// Built at the first call, so no caller depends on the order in which static objects of different
// files are initialized.
std::unique_ptr<Dedaro>& registryHolder() {
    static std::unique_ptr<Dedaro> s_registry;
    return s_registry;
}

#if ENGINE_TESTING
// The comma expression registers the hook and yields true, so initializing this constant does the
// registration. After a reset the next get builds an empty registry that accepts initialize again.
[[maybe_unused]] const bool s_resetHook =
    (engine::testing::addResetHook("Dedaro", [] { registryHolder().reset(); }), true);
#endif

// Replaces `accumulator` by the sorted union (as multisets: each value as often as in
// whichever list holds it most) of itself and `list`.
void mergeSorted(std::vector<uint32_t>& accumulator, CodePoints list, std::vector<uint32_t>& sortScratch,
                 std::vector<uint32_t>& mergeScratch) {
    sortScratch.assign(list.begin(), list.end());
    std::sort(sortScratch.begin(), sortScratch.end());
    mergeScratch.clear();
    // set_union needs both inputs sorted and an output that overlaps neither, hence the sorted
    // copy and the separate target. {97, 97} merged with the list {98, 97} gives {97, 97, 98}.
    std::set_union(accumulator.begin(), accumulator.end(), sortScratch.begin(), sortScratch.end(),
                   std::back_inserter(mergeScratch));
    accumulator.swap(mergeScratch);
}

}  // namespace

Dedaro& Dedaro::get() {
    auto& holder = registryHolder();
    if (!holder) holder = std::make_unique<Dedaro>();
    return *holder;
}

Dedaro::Dedaro() {
    m_styleCharacters.reserve(kBufferReserve);
    m_styleLanguageCharacters.reserve(kBufferReserve);
    m_sortScratch.reserve(kBufferReserve);
    m_mergeScratch.reserve(kBufferReserve);
}

Dedaro::~Dedaro() = default;

void Dedaro::initialize(Language main, Language fallback, Country country, std::shared_ptr<DedaroResolver> resolver) {
    // A null resolver uses up the one call too: mount then refuses databases, and getFile and
    // findURIs find nothing.
    if (m_initialized) return;
    m_mainLanguage = main;
    m_fallbackLanguage = fallback;
    m_country = country;
    m_resolver = std::move(resolver);
    m_initialized = true;
    dbg::print("Dedaro: Initialized, using main language '%s', fallback language '%s', and resolver '%s'",
               languageCode(main), languageCode(fallback), m_resolver ? m_resolver->getClassInfo().name : "(none)");
}

bool Dedaro::mount(const std::shared_ptr<DedaroDb>& db) {
    if (!db) {
        dbg::print("NULL pointer passed into Dedaro::mount");
        return false;
    }
    // Compares pointers, not names or contents, so two database objects made from one folder count
    // as different.
    if (std::find(m_mounted.begin(), m_mounted.end(), db) != m_mounted.end()) {
        dbg::print("Dedaro::mount - WARNING - Trying to load Dedaro DB '%s' twice", db->getName().c_str());
        return false;
    }
    // Mounting keys assets through the resolver, so there is nothing to mount into
    // before initialize.
    if (!m_resolver || !db->mount(*this)) {
        dbg::print("Dedaro::mount - Unable to mount '%s'", db->getName().c_str());
        return false;
    }
    // Added after the database has accepted the mount, so a database that failed is not searched.
    m_mounted.push_back(db);
    dbg::print("Dedaro::mount - Succesfully mounted '%s'", db->getName().c_str());
    return true;
}

std::shared_ptr<File> Dedaro::getFile(const URI& uri) {
    if (!m_resolver) return nullptr;
    // Age outranks language: with German as main and English as fallback, an English file in the
    // newest database hides a German one in an older database.
    for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it) {
        if (auto file = m_resolver->resolve(**it, uri, m_mainLanguage)) return file;
        if (m_fallbackLanguage != m_mainLanguage) {
            if (auto file = m_resolver->resolve(**it, uri, m_fallbackLanguage)) return file;
        }
    }
    return nullptr;
}

void Dedaro::findURIs(std::vector<std::shared_ptr<File>>& out, const std::string& scheme,
                      const std::string& expression) {
    Regex regex;
    if (!regex.compile(expression)) {
        dbg::print("Dedaro::findURIs - error compiling regex: '%s'", expression.c_str());
        return;
    }
    if (!m_resolver) return;
    // Shared by all the visits below. DirectoryDedaroDb::findFiles leaves a path that is already
    // in the map alone, so visiting in getFile's order keeps the file of the newest database.
    DedaroFileMap files;
    for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it) {
        m_resolver->visit(**it, files, scheme, expression, regex, m_mainLanguage);
        if (m_fallbackLanguage != m_mainLanguage) {
            m_resolver->visit(**it, files, scheme, expression, regex, m_fallbackLanguage);
        }
    }
    out.reserve(out.size() + files.size());
    for (auto& [path, file] : files) out.push_back(std::move(file));
}

std::optional<CodePoints> Dedaro::getLocalizedString(std::string_view key) {
    // Language is the outer loop, the reverse of getFile: a German text in the oldest database
    // beats an English one in the newest when German is the main language.
    for (Language language : {m_mainLanguage, m_fallbackLanguage}) {
        for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it) {
            if (auto text = (*it)->getLocalizedString(key, language)) return text;
        }
    }
    return std::nullopt;
}

DedaroTextStyle Dedaro::getTextStyle(std::string_view name) {
    DedaroTextStyle result;
    m_styleCharacters.clear();
    m_styleLanguageCharacters.clear();
    for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it) {
        DedaroTextStyle style = (*it)->getTextStyle(name, m_mainLanguage);
        if (!style.found && m_fallbackLanguage != m_mainLanguage) {
            style = (*it)->getTextStyle(name, m_fallbackLanguage);
        }
        if (!style.found) continue;
        // Font, size and the other single values come together from the newest database that has
        // the style; older databases add characters only.
        if (!result.found) {
            result.found = true;
            result.font = style.font;
            result.size = style.size;
            result.field4Flag = style.field4Flag;
            result.field6Value = style.field6Value;
            result.field7Flag = style.field7Flag;
        }
        if (!style.characters.empty()) {
            mergeSorted(m_styleCharacters, style.characters, m_sortScratch, m_mergeScratch);
        }
        if (!style.languageCharacters.empty()) {
            mergeSorted(m_styleLanguageCharacters, style.languageCharacters, m_sortScratch, m_mergeScratch);
        }
    }
    if (result.found) {
        // The views are taken after the last merge, because mergeSorted swaps the vectors' storage
        // and a view taken inside the loop could point into scratch memory.
        result.characters = CodePoints(m_styleCharacters.data(), m_styleCharacters.size());
        result.languageCharacters = CodePoints(m_styleLanguageCharacters.data(), m_styleLanguageCharacters.size());
    }
    return result;
}

const char* Dedaro::languageCode(Language language) {
    // In the order of the Language enum, which indexes it; parseLanguage walks the same table up
    // to Portuguese, so a new language needs its place in both.
    static const char* const kCodes[] = {"ar", "de", "en", "fr", "ja", "it", "ko", "es", "zh", "pt"};
    int index = static_cast<int>(language);
    if (index < 0 || index >= static_cast<int>(std::size(kCodes))) return "";
    return kCodes[index];
}

std::optional<Dedaro::Language> Dedaro::parseLanguage(std::string_view text) {
    for (int i = 0; i <= Portuguese; ++i) {
        if (text == languageCode(static_cast<Language>(i))) return static_cast<Language>(i);
    }
    // Script and region forms are matched as whole texts, so "pt-PT" is Portuguese but "de-DE"
    // gives nullopt.
    if (text == "zh-Hans" || text == "zh-Hant") return Chinese;
    if (text == "pt-PT") return Portuguese;
    return std::nullopt;
}

namespace {
// By Country value; parsing takes each in upper or in lower case.
constexpr const char* kCountries[][2] = {{"DE", "de"}, {"ES", "es"}, {"FR", "fr"}, {"JP", "jp"},
                                         {"IT", "it"}, {"KR", "kr"}, {"MX", "mx"}, {"GB", "gb"},
                                         {"BR", "br"}, {"PT", "pt"}, {"US", "us"}};
}  // namespace

const char* Dedaro::countryCode(Country country) {
    const int index = static_cast<int>(country);
    if (index < 0 || index >= static_cast<int>(std::size(kCountries))) return "";
    return kCountries[index][0];
}

Dedaro::Country Dedaro::parseCountry(std::string_view text) {
    for (int i = 0; i < static_cast<int>(std::size(kCountries)); ++i) {
        // The row number is the Country value: "gb" matches row 7, GreatBritain. Mixed case such
        // as "Gb" matches neither column and falls through to UnitedStates.
        if (text == kCountries[i][0] || text == kCountries[i][1]) return static_cast<Country>(i);
    }
    return UnitedStates;
}

}  // namespace engine

/*
 * Turns a folder's manifest.db into a database of files, texts and styles that the registry can
 * search. create parses the manifest, removes assets whose files would leave the folder and
 * indexes the strings; mount then asks the registry's resolver which variants to enter in the key
 * table. getFile goes through that table, while findFiles scans the manifest message itself. Both
 * indexes hold pointers into the message, so it must outlive them, and its asset and string lists
 * must not be changed once they are indexed.
 */
#include "engine/files/dedaro_db.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sparsehash/sparse_hash_map>
#include <vector>

#include "engine/files/confinement.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/file.h"
#include "engine/files/messages.h"
#include "engine/foundation/log.h"
#include "engine/foundation/murmur_hash.h"
#include "engine/foundation/regex.h"
#include "platform/os/directories.h"
#include "proto/dedaro.pb.h"

ENGINE_CLASS_IMPL(engine::DedaroDb, engine::class_base)
ENGINE_CLASS_IMPL(engine::DirectoryDedaroDb, engine::DedaroDb)
ENGINE_CLASS_IMPL(engine::SimpleDynamicDirectoryDedaroDb, engine::DedaroDb)

namespace engine {

namespace pb = serialization::protobuf::dedaro;

// ---------------------------------------------------------------------------------
// Strings index

struct DedaroDb::StringsIndex {
    // Points into the source message instead of copying it. The std::less<> comparators let a
    // string_view be looked up without building a std::string.
    struct LanguageEntry {
        const pb::LocalizedStrings* strings = nullptr;
        std::map<std::string, const pb::LocalizedStrings_KeyValue*, std::less<>> values;
        std::map<std::string, const pb::LocalizedStrings_Style*, std::less<>> styles;
    };

    const pb::DedaroDb* source = nullptr;
    bool initialized = false;
    std::map<Dedaro::Language, LanguageEntry> languages;
};

DedaroDb::DedaroDb() : m_strings(std::make_unique<StringsIndex>()) {}
DedaroDb::~DedaroDb() = default;

// Rebuilds the index from scratch and keeps addresses inside `source`, which therefore has to stay
// alive and unchanged as long as lookups are made.
void DedaroDb::initializeStrings(const pb::DedaroDb& source) {
    m_strings->source = &source;
    m_strings->languages.clear();
    for (const auto& strings : source.strings()) {
        auto language = Dedaro::parseLanguage(strings.language());
        if (!language) {
            dbg::print("DedaroDb::initializeStrings - ERROR - %s is not a supported language",
                       strings.language().c_str());
            continue;
        }
        StringsIndex::LanguageEntry entry;
        entry.strings = &strings;
        // Assignment through [] means that the last of several equal keys wins, unlike in the
        // asset key table, where the first one does.
        for (const auto& value : strings.strings()) entry.values[value.key()] = &value;
        for (const auto& style : strings.styles()) entry.styles[style.name()] = &style;
        // Replaces an earlier block of the same language whole, without merging. "zh-Hans" and
        // "zh-Hant" both parse as Chinese, so the later of the two in the message is the one kept.
        m_strings->languages[*language] = std::move(entry);
    }
    m_strings->initialized = true;
}

std::optional<CodePoints> DedaroDb::getLocalizedString(std::string_view key, Dedaro::Language language) const {
    if (!m_strings->initialized) return std::nullopt;
    auto lang = m_strings->languages.find(language);
    if (lang == m_strings->languages.end()) return std::nullopt;
    auto it = lang->second.values.find(key);
    if (it == lang->second.values.end()) return std::nullopt;
    const auto& value = it->second->value();
    // A view into the message, not a copy. A key with an empty text still gives a value, an empty
    // span, which ends the registry's search instead of letting it fall back.
    return CodePoints(value.data(), static_cast<size_t>(value.size()));
}

DedaroTextStyle DedaroDb::getTextStyle(std::string_view name, Dedaro::Language language) const {
    DedaroTextStyle result;
    if (!m_strings->initialized) return result;
    auto lang = m_strings->languages.find(language);
    if (lang == m_strings->languages.end()) return result;
    auto it = lang->second.styles.find(name);
    // A style without a font counts as not found, so the registry goes on to the fallback language
    // or an older database.
    if (it == lang->second.styles.end() || !it->second->has_font()) return result;
    const pb::LocalizedStrings_Style& style = *it->second;
    result.found = true;
    result.font = style.font();
    result.size = style.size();
    result.field4Flag = style.field4_flag();
    result.characters = CodePoints(style.characters().data(), static_cast<size_t>(style.characters_size()));
    // These belong to the language block, not to the style, so all styles of one language report
    // the same list.
    const auto& languageCharacters = lang->second.strings->characters();
    result.languageCharacters = CodePoints(languageCharacters.data(), static_cast<size_t>(languageCharacters.size()));
    if (style.has_field6_value()) result.field6Value = style.field6_value();
    result.field7Flag = style.field7_flag();
    return result;
}

// The base class has nothing to key, so it accepts without looking at the registry.
bool DedaroDb::mount(Dedaro&) { return true; }
void DedaroDb::unmount() {}

// ---------------------------------------------------------------------------------
// Key table

namespace {

// The file name `file` makes below the database directory: false when it would
// leave it (absolute, "~" first, a NUL byte, a ".." that climbs out). A ".." that
// stays inside is taken back as written.
bool fileInsideDirectory(const std::string& file, std::string& normal) {
    // RelativePath has no value for a leading "~", so it is refused before normalizing. The empty
    // test comes first because front() needs at least one character.
    if (!file.empty() && file.front() == '~') return false;
    return normalizeRelativePath(file, normal) == RelativePath::Inside;
}

}  // namespace

// Keys are 32-bit hashes of (scheme, type, language, path); each entry keeps enough
// to check the whole tuple on a hit, so two tuples whose hashes collide still reach
// their own assets. The rare second entry of a key goes to a side list.
struct DirectoryDedaroDb::KeyTable {
    struct Entry {
        const pb::DedaroAsset* asset = nullptr;
        uint32_t scheme = 0;    // index into the message's schemes
        uint16_t type = 0;      // index into types
        uint16_t language = 0;  // index into languages
    };

    google::sparse_hash_map<uint32_t, Entry> table{32};
    // Searched linearly, which stays cheap as long as few different tuples share a hash.
    std::vector<std::pair<uint32_t, Entry>> collisions;
    std::vector<std::string> types;
    std::vector<std::string> languages;
    // Counts the entries of both the table and the side list.
    size_t count = 0;

    // Lookups come in runs with the same scheme, type and language: their chained hash
    // is kept, so a lookup hashes only the path.
    struct Prefix {
        // Copies rather than views, because the strings a caller passed may be gone by the next
        // lookup.
        std::string scheme, type, language;
        uint32_t hash = 0;
        bool valid = false;
    } prefix;

    // Must give the same value as makeKey, which insert uses, or lookups would miss. A hundred
    // paths looked up in a row with one scheme, type and language cost three hashes for the prefix
    // and one for each path. It writes the kept prefix, so even a lookup changes the table object.
    uint32_t keyOf(std::string_view scheme, std::string_view type, std::string_view language, std::string_view path) {
        if (!prefix.valid || prefix.scheme != scheme || prefix.type != type || prefix.language != language) {
            prefix.scheme = scheme;
            prefix.type = type;
            prefix.language = language;
            uint32_t h = murmurHash3(scheme.data(), scheme.size(), 0);
            h = murmurHash3(type.data(), type.size(), h);
            prefix.hash = murmurHash3(language.data(), language.size(), h);
            prefix.valid = true;
        }
        return murmurHash3(path.data(), path.size(), prefix.hash);
    }

    // Gives the index of `name`, adding it when new. The narrowing to 16 bits relies on the size
    // check in insert.
    static uint16_t intern(std::vector<std::string>& names, const std::string& name) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return static_cast<uint16_t>(i);
        }
        names.push_back(name);
        return static_cast<uint16_t>(names.size() - 1);
    }

    bool same(const Entry& e, const pb::DedaroDb& message, std::string_view scheme, std::string_view type,
              std::string_view language, std::string_view path) const {
        return e.asset->path() == path && types[e.type] == type && languages[e.language] == language &&
               message.schemes(static_cast<int>(e.scheme)).name() == scheme;
    }

    const pb::DedaroAsset* find(uint32_t key, const pb::DedaroDb& message, std::string_view scheme,
                                std::string_view type, std::string_view language, std::string_view path) const {
        auto it = table.find(key);
        // A key missing here cannot be in the side list either, since insert adds to that list
        // only when the table already holds the key.
        if (it == table.end()) return nullptr;
        if (same(it->second, message, scheme, type, language, path)) return it->second.asset;
        for (const auto& [k, e] : collisions) {
            if (k == key && same(e, message, scheme, type, language, path)) return e.asset;
        }
        return nullptr;
    }

    // First insertion of a tuple wins.
    void insert(const pb::DedaroDb& message, uint32_t scheme, const std::string& type, const std::string& language,
                const pb::DedaroAsset* asset) {
        // Keeps the indexes within 16 bits: a name can still be added at size 65534 and gets index
        // 65534.
        if (types.size() >= 0xffff || languages.size() >= 0xffff) return;
        const std::string& schemeName = message.schemes(static_cast<int>(scheme)).name();
        uint32_t key = makeKey(schemeName, type, language, asset->path());
        if (find(key, message, schemeName, type, language, asset->path())) return;
        Entry entry{asset, scheme, intern(types, type), intern(languages, language)};
        auto [it, inserted] = table.insert({key, entry});
        // The find above ruled out the same tuple, so a taken key means a different tuple with an
        // equal hash. If A and B both hash to 7, A stays in the table and B goes here; find(7)
        // compares A's strings, then reaches B.
        if (!inserted) collisions.emplace_back(key, entry);
        ++count;
    }
};

// Each hash seeds the next, so the order of the four parts matters and must match keyOf.
uint32_t DirectoryDedaroDb::makeKey(std::string_view scheme, std::string_view type, std::string_view language,
                                    std::string_view path) {
    uint32_t h = murmurHash3(scheme.data(), scheme.size(), 0);
    h = murmurHash3(type.data(), type.size(), h);
    h = murmurHash3(language.data(), language.size(), h);
    return murmurHash3(path.data(), path.size(), h);
}

DirectoryDedaroDb::DirectoryDedaroDb(Private, std::string directory)
    : m_directory(std::move(directory)),
      m_resolvedDirectory(resolvePath(m_directory)),
      m_message(std::make_unique<pb::DedaroDb>()),
      m_keys(std::make_unique<KeyTable>()) {
    std::filesystem::path p(m_directory);
    // The last component: "/data/levels" gives "levels". create strips trailing slashes first,
    // since filename() of "/data/levels/" would be empty.
    m_name = p.filename().string();
}

DirectoryDedaroDb::~DirectoryDedaroDb() = default;

const pb::DedaroDb& DirectoryDedaroDb::getMessage() const { return *m_message; }
size_t DirectoryDedaroDb::getKeyCount() const { return m_keys->count; }

// Gives nullptr, with nothing mounted or kept, when the folder or its manifest is missing, too
// large or does not parse. The result still has to be mounted before getFile can find anything.
std::shared_ptr<DirectoryDedaroDb> DirectoryDedaroDb::create(const std::string& path) {
    namespace fs = std::filesystem;
    dbg::print("PATH: %s", path.c_str());
    std::string directory = path;
    // A relative path is taken below the bundle directory, not the process's working directory.
    if (directory.empty() || directory.front() != '/') directory = platform::bundleDirectory() + "/" + directory;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();

    std::error_code ec;
    if (!fs::is_directory(directory, ec)) {
        dbg::print("DirectoryDedaroDb::create - '%s' is not a directory", directory.c_str());
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    {
        AssetFile manifest(URI("file", "manifest.db"), directory + "/manifest.db");
        // Size 0 can mean a missing or an empty file, so the file system is asked which; an empty
        // manifest is not refused here.
        if (manifest.getSize() == 0 && !fs::is_regular_file(directory + "/manifest.db", ec)) {
            dbg::print("DirectoryDedaroDb::create - no manifest.db in '%s'", directory.c_str());
            return nullptr;
        }
        manifest.getData(bytes);
    }
    // parseMessage takes the size as an int, so a larger count would not survive the cast below.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;

    auto db = std::make_shared<DirectoryDedaroDb>(Private{}, directory);
    if (!isTextFormat()) {
        if (!parseMessage(*db->m_message, bytes.data(), static_cast<int>(bytes.size()))) {
            dbg::print("DirectoryDedaroDb::create - manifest.db of '%s' does not parse", directory.c_str());
            return nullptr;
        }
    }
    // An asset whose file lies outside the directory is dropped here, before anything
    // can key or list it.
    for (auto& scheme : *db->m_message->mutable_schemes()) {
        auto* assets = scheme.mutable_assets();
        // Runs backwards because a deletion shifts the later assets down. With three assets,
        // dropping index 1 moves the already checked index 2 into its place, and the loop goes on
        // with 0.
        for (int i = assets->size() - 1; i >= 0; --i) {
            auto* asset = assets->Mutable(i);
            std::string normal;
            if (!fileInsideDirectory(asset->file(), normal)) {
                dbg::print(
                    "DirectoryDedaroDb::create - refusing asset '%s://%s' of '%s': its file '%s' leaves "
                    "the database directory",
                    scheme.name().c_str(), asset->path().c_str(), db->m_name.c_str(), asset->file().c_str());
                assets->DeleteSubrange(i, 1);
            } else if (normal != asset->file()) {
                // getFile and findFiles append this name to the directory as it stands, so the
                // normalized form is stored: "q/../small.png" becomes "small.png".
                asset->set_file(normal);
            }
        }
    }
    db->initializeStrings(*db->m_message);
    return db;
}

// Succeeds once; a later call returns false. Without a resolver it fails before changing anything,
// so it can be tried again.
bool DirectoryDedaroDb::mount(Dedaro& registry) {
    if (!m_mountable) return false;
    const auto& resolver = registry.getResolver();
    if (!resolver) return false;
    pb::DedaroDb& message = *m_message;
    for (int s = 0; s < message.schemes_size(); ++s) {
        auto* scheme = message.mutable_schemes(s);
        for (auto& asset : *scheme->mutable_assets()) {
            // An asset lacking either field stands for all accepted types in all the manifest's
            // languages: two accepted types and three languages make six keys for one file. As the
            // first insertion wins, such an asset also takes those tuples from a typed one listed
            // after it with the same path.
            if (!asset.has_type() || !asset.has_language()) {
                for (const auto& type : message.types()) {
                    if (!resolver->accepts(type)) continue;
                    for (const auto& language : message.languages()) {
                        m_keys->insert(message, static_cast<uint32_t>(s), type, language, &asset);
                    }
                }
            } else if (resolver->accepts(asset.type())) {
                // Has to come before the fields are cleared, because insert reads the type and
                // language through references into the asset. A variant the resolver refuses gets
                // no key and keeps its fields.
                m_keys->insert(message, static_cast<uint32_t>(s), asset.type(), asset.language(), &asset);
                // Every accepted variant now lists like an untyped asset.
                asset.clear_type();
                asset.clear_language();
            }
        }
    }
    m_mountable = false;
    return true;
}

std::shared_ptr<File> DirectoryDedaroDb::getFile(const URI& uri, const std::string& type, Dedaro::Language language) {
    const char* code = Dedaro::languageCode(language);
    // languageCode gives the same short codes the manifest has to use for its languages, since the
    // comparison in find is on exact text.
    uint32_t key = m_keys->keyOf(uri.scheme, type, code, uri.path);
    const pb::DedaroAsset* asset = m_keys->find(key, *m_message, uri.scheme, type, code, uri.path);
    if (!asset) return nullptr;
    // The path is built from the directory as named, while the confinement gets the resolved one,
    // worked out once in the constructor.
    return std::make_shared<AssetFile>(uri, m_directory + "/" + asset->file(),
                                       AssetFile::ConfinedTo{m_resolvedDirectory});
}

void DirectoryDedaroDb::findFiles(DedaroFileMap& map, const std::string& scheme, const std::string&,
                                  const Regex& expression, const std::string& type, Dedaro::Language language) {
    const char* code = Dedaro::languageCode(language);
    for (const auto& s : m_message->schemes()) {
        // Goes on after a match too, so several scheme blocks of the same name are all listed.
        if (s.name() != scheme) continue;
        for (const auto& asset : s.assets()) {
            if (!expression.match(asset.path())) continue;
            // The first file entered for a path stays, which lets the caller's visiting order
            // decide between databases and languages.
            if (map.count(asset.path())) continue;
            // mount cleared both fields of accepted variants, so those list for whatever type and
            // language is asked; a variant it refused lists only on an exact match of both.
            bool untyped = !asset.has_type() || !asset.has_language();
            if (!untyped && (asset.type() != type || asset.language() != code)) continue;
            map.emplace(asset.path(),
                        std::make_shared<AssetFile>(URI(scheme, asset.path()), m_directory + "/" + asset.file(),
                                                    AssetFile::ConfinedTo{m_resolvedDirectory}));
        }
    }
}

}  // namespace engine

#include "engine/files/files.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "engine/files/confinement.h"
#include "engine/files/dedaro.h"
#include "engine/files/file.h"
#include "engine/files/whole_file.h"
#include "engine/foundation/log.h"
#include "engine/foundation/regex.h"
#include "engine/foundation/strings.h"
#include "engine/foundation/test_hooks.h"
#include "platform/os/directories.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

std::unique_ptr<Files>& filesHolder() {
    static std::unique_ptr<Files> s_files;
    return s_files;
}

#if ENGINE_TESTING
[[maybe_unused]] const bool s_resetHook = (engine::testing::addResetHook("Files", [] { filesHolder().reset(); }), true);
#endif

bool isAbsolutePath(const std::string& path) { return !path.empty() && (path[0] == '/' || path[0] == '~'); }

// "~" becomes the application's home; "." and ".." components go.
std::string standardizePath(const std::string& path) {
    std::string expanded = path;
    if (!expanded.empty() && expanded[0] == '~') {
        std::string rest = expanded.substr(1);
        if (!rest.empty() && rest[0] != '/') rest = "/" + rest;
        expanded = platform::homeDirectory() + rest;
    }
    std::string normal = fs::path(expanded).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// Whether `path` (standardized) lies below the application's home.
bool isBelowHome(const std::string& path) {
    const std::string& home = platform::homeDirectory();
    return home != "/" && path.size() > home.size() + 1 && path.compare(0, home.size(), home) == 0 &&
           path[home.size()] == '/';
}

// For a directory below the home: reached (and with `create` made) by the walk from
// the home as given, without passing a link at any component below it, whatever the
// home resolves to; true for a path outside the home, or one that does not exist yet
// (without `create`).
bool reachableBelowHome(const std::string& path, bool create, std::string& why) {
    if (!isBelowHome(path)) return true;
    ConfinedParent directory;
    if (directory.openDirectoryBeneath(platform::homeDirectory(), path, create, 0777, why)) return true;
    return !create && directory.error() == ENOENT;
}

std::string withoutSlash(const std::string& directory) {
    return directory.size() > 1 && directory.back() == '/' ? directory.substr(0, directory.size() - 1) : directory;
}

// One "schemes" element; false when a member has a type the format does not allow.
// The member `key` of an object, or null. Only called on objects: jsoncpp throws
// for lookups in anything else.
const Json::Value* member(const Json::Value& object, std::string_view key) {
    return object.find(key.data(), key.data() + key.size());
}

bool parseSchemeInfo(const Json::Value& element, Files::SchemeInfo& info) {
    if (!element.isObject()) return false;
    const Json::Value* scheme = member(element, "scheme");
    const Json::Value* mode = member(element, "mode");
    if (!scheme || !scheme->isString() || !mode || !mode->isString()) return false;
    info.scheme = scheme->asString();
    info.mode = mode->asString();

    if (const Json::Value* path = member(element, "path"); path && !path->isNull()) {
        if (!path->isString()) return false;
        info.path = path->asString();
    }
    // The boolean conversion of the format: true, a non-zero number or a non-empty
    // string count as true.
    if (const Json::Value* verify = member(element, "verify"); verify) {
        if (verify->isBool() || verify->isNull() || verify->isNumeric()) {
            info.verify = verify->asBool();
        } else if (verify->isString()) {
            info.verify = !verify->asString().empty();
        } else {
            return false;
        }
    }
    if (const Json::Value* extensions = member(element, "append_extensions"); extensions && !extensions->isNull()) {
        if (!extensions->isArray()) return false;
        for (const auto& extension : *extensions) {
            if (!extension.isString()) return false;
            info.append_extensions.push_back(extension.asString());
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Manifest

Files::Manifest::Manifest() {
    schemes.reserve(10);
    SchemeInfo engine;
    engine.scheme = "engine";
    engine.mode = "r";
    schemes.push_back(engine);
}

bool Files::Manifest::parse(const std::string& text) {
    if (!isValidUtf8(text)) return false;
    std::vector<SchemeInfo> parsed;
    // jsoncpp throws on deep nesting and on conversions of the wrong type; nothing of
    // it may escape, and nothing is appended unless the whole text is good.
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        Json::Value root;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return false;
        if (!root.isObject()) return false;
        if (const Json::Value* list = member(root, "schemes"); list && !list->isNull()) {
            if (!list->isArray()) return false;
            parsed.reserve(list->size());
            for (const auto& element : *list) {
                SchemeInfo info;
                if (!parseSchemeInfo(element, info)) return false;
                parsed.push_back(std::move(info));
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    schemes.insert(schemes.end(), std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
    return !schemes.empty();
}

// ---------------------------------------------------------------------------------
// Files

Files& Files::instance() {
    auto& holder = filesHolder();
    if (!holder) holder = std::make_unique<Files>();
    return *holder;
}

Files::Files() : m_baseDirectory(platform::bundleDirectory()) {}
Files::~Files() = default;

void Files::loadManifest(const std::string& name, Manifest* manifest) {
    std::string path = platform::bundleDirectory() + "/" + name;
    std::string text, error;
    Manifest local;
    Manifest& target = manifest ? *manifest : local;
    if (!readWholeFile(path, kMaxBundleFileBytes, text, error) || text.empty() || !target.parse(text)) {
        dbg::print("engine::Files::loadManifest failed to load manifest: '%s'%s%s", path.c_str(),
                   error.empty() ? "" : " -- ", error.c_str());
        return;
    }
    apply(target, true);
}

void Files::apply(const Manifest& manifest, bool confine) {
    m_schemes.clear();
    m_baseDirectory = manifest.root ? *manifest.root : platform::bundleDirectory();
    // Where a manifest file may put writeable schemes: below the base directory its
    // relative paths hang on, or in the user's Documents directory.
    const std::string roots[] = {resolvePath(m_baseDirectory), resolvePath(platform::documentsDirectory())};
    // The directories of the schemes below the home, as the home's walk reaches them.
    std::map<std::string, std::string> belowHome;

    for (const auto& info : manifest.schemes) {
        if (info.scheme.empty()) {
            dbg::print("Files::loadManifest - refusing a scheme without a name");
            continue;
        }
        if (m_schemes.count(info.scheme)) {
            dbg::print("Files::loadManifest - Attempting to load schema '%s' more than once", info.scheme.c_str());
            continue;
        }
        Scheme scheme;
        scheme.name = info.scheme;
        scheme.writeable = info.mode == "rw" || info.mode == "wr";
        scheme.verify = info.verify;
        if (info.path) {
            if (scheme.writeable) {
                std::string path = *info.path;
                if (!isAbsolutePath(path)) path = m_baseDirectory + "/" + path;
                const std::string standard = standardizePath(path);
                std::string resolved = resolvePath(standard);
                bool inside = false;
                for (const std::string& root : roots) inside = inside || isInsideDirectory(root, resolved);
                // Under the home no component may be a link, wherever it leads: the
                // directory is made and later written by a walk that follows none.
                if (std::string why; !reachableBelowHome(standard, false, why)) {
                    dbg::print("Files::loadManifest - refusing writeable scheme '%s': %s", info.scheme.c_str(),
                               why.c_str());
                    continue;
                }
                if (resolved.empty() || (confine && !inside)) {
                    dbg::print(
                        "Files::loadManifest - refusing writeable scheme '%s': its directory '%s' lies "
                        "outside '%s'",
                        info.scheme.c_str(), info.path->c_str(), m_baseDirectory.c_str());
                    continue;
                }
                scheme.path = resolved;
                if (scheme.path.back() != '/') scheme.path += "/";
                if (isBelowHome(standard)) belowHome[scheme.name] = standard;
            } else {
                dbg::print(
                    "Files::loadManifiest - WARNING - Specified a path for read-only scheme '%s', ignoring "
                    "and using Dedaro",
                    info.scheme.c_str());
            }
        }
        m_schemes.emplace(scheme.name, std::move(scheme));
    }

    for (const auto& [name, scheme] : m_schemes) {
        if (!scheme.writeable) continue;
        std::error_code ec;
        // Without its trailing "/", or a file at the path would not be seen.
        std::string directory = scheme.path;
        while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
        // Below the home, made by the home's walk, never by the name it resolved to.
        if (const auto home = belowHome.find(name); home != belowHome.end()) {
            if (std::string why; !reachableBelowHome(home->second, true, why))
                dbg::print("Files::loadManifest - error creating scheme directory: %s", why.c_str());
        } else if (!directory.empty() && fs::exists(fs::symlink_status(directory, ec))) {
            if (!fs::is_directory(directory, ec)) {
                dbg::print("Files::loadManifest - scheme path, '%s', already exists and is not a directory",
                           scheme.path.c_str());
            }
        } else if (directory.empty() || !fs::create_directories(directory, ec) || ec) {
            dbg::print("Files::loadManifest - error creating scheme directory");
        }
    }
}

void Files::setDigests(std::unique_ptr<DigestMap> digests) { m_digests = std::move(digests); }

bool Files::passesHashCheck(const std::shared_ptr<File>& file, const char* operation) const {
    const URI& uri = file->getURI();
    auto it = m_digests->find(uri);
    std::vector<uint8_t> bytes;
    if (it != m_digests->end()) file->getData(bytes);
    if (it == m_digests->end() || md5(bytes) != it->second) {
        dbg::print("Files::%s - %s failed hash check", operation, uri.toString().c_str());
        return false;
    }
    // The caller reads what was checked, not the file again.
    if (auto* asset = AssetFile::exactCast(file.get())) asset->keepContent(std::move(bytes));
    return true;
}

std::shared_ptr<File> Files::getFile(const URI& uri, bool create) {
    auto it = m_schemes.find(uri.scheme);
    if (it == m_schemes.end()) return nullptr;
    const Scheme& scheme = it->second;

    if (scheme.writeable) {
        // A ".." that stays below the scheme's directory is taken back as written, so
        // "q/../small.png" is "small.png" whether or not "q" exists or is a link.
        std::string relative;
        switch (normalizeRelativePath(uri.path, relative)) {
            case RelativePath::Inside: break;
            case RelativePath::Absolute:
            case RelativePath::ClimbsOut:
                dbg::print("Files::getFile - refusing '%s': its path leaves the scheme's directory",
                           uri.toString().c_str());
                return nullptr;
            case RelativePath::HasNulByte:
                dbg::print("Files::getFile - refusing '%s': its path holds a NUL byte", uri.toString().c_str());
                return nullptr;
        }
        if (scheme.path.empty()) {
            dbg::print("Files::getFile - refusing '%s': its scheme has no directory", uri.toString().c_str());
            return nullptr;
        }
        std::string fullPath = scheme.path + relative;
        std::string resolved;
        if (!isInsideDirectory(withoutSlash(scheme.path), fullPath, &resolved)) {
            dbg::print(
                "Files::getFile - refusing '%s': %s", uri.toString().substr(0, 200).c_str(),
                resolved.empty() ? "its path is too long or loops" : "a link leads out of the scheme's directory");
            return nullptr;
        }
        std::error_code ec;
        auto status = fs::status(fullPath, ec);
        if (fs::is_directory(status)) return nullptr;
        if (!fs::exists(status) && !create) return nullptr;
        // Only a write makes the missing directories of the path: a load that finds
        // nothing leaves no trace.
        fs::path parent = fs::path(fullPath).parent_path();
        if (!parent.empty() && fs::exists(fs::status(parent, ec)) && !fs::is_directory(fs::status(parent, ec)))
            return nullptr;
        return std::make_shared<WriteableFileImpl>(uri, fullPath, withoutSlash(scheme.path));
    }

    auto file = Dedaro::get().getFile(uri);
    if (!file) return nullptr;
    if (scheme.verify && m_digests && !passesHashCheck(file, "getFile")) return nullptr;
    return file;
}

void Files::getFiles(std::vector<std::shared_ptr<File>>& out, const std::string& schemeName,
                     const std::string& expression) {
    auto it = m_schemes.find(schemeName);
    if (it == m_schemes.end()) return;
    const Scheme& scheme = it->second;

    if (scheme.writeable) {
        Regex regex;
        if (!regex.compile(expression)) {
            dbg::print("Files::getFiles - error compiling regex: '%s'", expression.c_str());
            return;
        }
        // The directory itself replaced by a link since the manifest was applied.
        if (scheme.path.empty() || resolvePath(scheme.path) != withoutSlash(scheme.path)) {
            dbg::print("Files::getFiles - refusing scheme '%s': its directory is not where it was", schemeName.c_str());
            return;
        }
        std::vector<std::string> matches;
        std::error_code ec;
        fs::recursive_directory_iterator walk(scheme.path, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
            std::error_code sec;
            if (!fs::is_regular_file(walk->symlink_status(sec))) continue;
            std::string relative = walk->path().lexically_relative(scheme.path).string();
            if (regex.match(relative)) matches.push_back(std::move(relative));
        }
        std::sort(matches.begin(), matches.end());
        for (const auto& relative : matches) {
            out.push_back(std::make_shared<WriteableFileImpl>(URI(schemeName, relative), scheme.path + relative,
                                                              withoutSlash(scheme.path)));
        }
        return;
    }

    std::vector<std::shared_ptr<File>> found;
    Dedaro::get().findURIs(found, schemeName, expression);
    for (auto& file : found) {
        if (scheme.verify && m_digests && !passesHashCheck(file, "getFiles")) continue;
        out.push_back(std::move(file));
    }
}

}  // namespace engine

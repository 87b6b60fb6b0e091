// dedaro_build: makes asset database directories ("<name>.dedarodb") from plain
// directories, prints a database as stable text, and writes the table of data-file
// digests the engine checks its bundle against.
//
//   dedaro_build build --out DIR/NAME.dedarodb --input SRC [--input SRC...] [--exclude-ext EXT...]
//   dedaro_build dump DIR.dedarodb | FILE.db
//   dedaro_build digests --out FILE.cpp --scripts LIST [--namespace NAME] [--db DIR.dedarodb...] [--file PATH...]
//     (the table goes into engine::NAME, engine::bundle_digests by default)
//
// Input directory layout (several inputs merge; the same file twice is an error):
//   database.json                                {"name", "version", "types": [...], "languages": [...]}
//   assets/<scheme>/<path>                       an asset for every type and language
//   variants/<type>/<language>/<scheme>/<path>   the variant of one type and language
//   strings/<language>.json                      {"characters": text, "strings": {key: text},
//                                                 "styles": {name: {"font", "size", "field4_flag",
//                                                 "characters", "field6_value", "field7_flag"}}}
// Texts become Unicode code points; "characters" may also be an array of numbers.
// Output is deterministic: entries sorted by scheme, path, type and language.

#include <json/json.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "proto/dedaro.pb.h"

namespace fs = std::filesystem;
namespace pb = engine::serialization::protobuf::dedaro;

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFileIfChanged(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        try {
            if (readFile(path) == bytes) return;
        } catch (const Failure&) {
        }
    }
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw Failure("cannot write " + path.string());
}

Json::Value readJson(const fs::path& path) {
    std::string text = readFile(path);
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
        throw Failure(path.string() + ": " + errors);
    }
    if (!root.isObject()) throw Failure(path.string() + ": the root must be an object");
    return root;
}

std::vector<uint32_t> codePoints(const std::string& text, const std::string& where) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) throw Failure(where + ": text is not UTF-8");
        uint32_t cp = extra == 0 ? c : (c & (0x3f >> extra));
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((cc & 0xc0) != 0x80) throw Failure(where + ": text is not UTF-8");
            cp = (cp << 6) | (cc & 0x3f);
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::vector<uint32_t> characterList(const Json::Value& value, const std::string& where) {
    if (value.isString()) return codePoints(value.asString(), where);
    if (!value.isArray()) throw Failure(where + ": expected a text or an array of code points");
    std::vector<uint32_t> out;
    for (const auto& v : value) {
        if (!v.isUInt()) throw Failure(where + ": code points must be non-negative integers");
        out.push_back(v.asUInt());
    }
    return out;
}

std::string stringMember(const Json::Value& object, const char* key, const std::string& where) {
    const Json::Value& v = object[key];
    if (!v.isString()) throw Failure(where + ": \"" + key + "\" must be a text");
    return v.asString();
}

// One asset file found in an input.
struct Asset {
    std::string scheme, path, type, language;
    std::string file;  // relative to the database directory
    fs::path source;
    bool operator<(const Asset& o) const {
        return std::tie(scheme, path, type, language, file) < std::tie(o.scheme, o.path, o.type, o.language, o.file);
    }
};

std::vector<std::string> components(const fs::path& relative) {
    std::vector<std::string> out;
    for (const auto& part : relative) out.push_back(part.string());
    return out;
}

std::string joinFrom(const std::vector<std::string>& parts, size_t from) {
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
        if (!out.empty()) out += "/";
        out += parts[i];
    }
    return out;
}

void collectAssets(const fs::path& input, const std::set<std::string>& excluded, std::vector<Asset>& assets) {
    for (const char* top : {"assets", "variants"}) {
        fs::path root = input / top;
        if (!fs::is_directory(root)) continue;
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::string ext = file.extension().string();
            if (!ext.empty() && excluded.count(ext.substr(1))) continue;
            fs::path relative = file.lexically_relative(input);
            auto parts = components(relative);
            Asset asset;
            asset.file = relative.generic_string();
            asset.source = file;
            if (std::strcmp(top, "assets") == 0) {
                if (parts.size() < 3) throw Failure(file.string() + ": expected assets/<scheme>/<path>");
                asset.scheme = parts[1];
                asset.path = joinFrom(parts, 2);
            } else {
                if (parts.size() < 5) {
                    throw Failure(file.string() + ": expected variants/<type>/<language>/<scheme>/<path>");
                }
                asset.type = parts[1];
                asset.language = parts[2];
                asset.scheme = parts[3];
                asset.path = joinFrom(parts, 4);
            }
            assets.push_back(std::move(asset));
        }
    }
}

void readStrings(const fs::path& input, std::map<std::string, pb::LocalizedStrings>& strings) {
    fs::path root = input / "strings";
    if (!fs::is_directory(root)) return;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::string language = file.stem().string();
        std::string where = file.string();
        if (strings.count(language)) throw Failure(where + ": language '" + language + "' given twice");
        Json::Value root = readJson(file);
        pb::LocalizedStrings& ls = strings[language];
        ls.set_language(language);
        if (root.isMember("characters")) {
            for (uint32_t c : characterList(root["characters"], where + " characters")) ls.add_characters(c);
        }
        if (root.isMember("strings")) {
            const Json::Value& map = root["strings"];
            if (!map.isObject()) throw Failure(where + ": \"strings\" must be an object");
            for (const auto& key : map.getMemberNames()) {  // sorted
                if (!map[key].isString()) throw Failure(where + ": string '" + key + "' must be a text");
                auto* kv = ls.add_strings();
                kv->set_key(key);
                for (uint32_t c : codePoints(map[key].asString(), where + " " + key)) kv->add_value(c);
            }
        }
        if (root.isMember("styles")) {
            const Json::Value& map = root["styles"];
            if (!map.isObject()) throw Failure(where + ": \"styles\" must be an object");
            for (const auto& name : map.getMemberNames()) {
                const Json::Value& s = map[name];
                std::string w = where + " style " + name;
                if (!s.isObject()) throw Failure(w + ": must be an object");
                auto* style = ls.add_styles();
                style->set_name(name);
                if (s.isMember("font")) style->set_font(stringMember(s, "font", w));
                if (s.isMember("size")) {
                    if (!s["size"].isNumeric()) throw Failure(w + ": \"size\" must be a number");
                    style->set_size(s["size"].asFloat());
                }
                if (s.isMember("field4_flag")) {
                    if (!s["field4_flag"].isBool()) throw Failure(w + ": \"field4_flag\" must be true or false");
                    style->set_field4_flag(s["field4_flag"].asBool());
                }
                if (s.isMember("characters")) {
                    for (uint32_t c : characterList(s["characters"], w)) style->add_characters(c);
                }
                if (s.isMember("field6_value")) {
                    if (!s["field6_value"].isNumeric()) throw Failure(w + ": \"field6_value\" must be a number");
                    style->set_field6_value(s["field6_value"].asFloat());
                }
                if (s.isMember("field7_flag")) {
                    if (!s["field7_flag"].isBool()) throw Failure(w + ": \"field7_flag\" must be true or false");
                    style->set_field7_flag(s["field7_flag"].asBool());
                }
            }
        }
    }
}

void readDatabaseJson(const fs::path& input, pb::DedaroDb& db, std::set<std::string>& types,
                      std::set<std::string>& languages) {
    fs::path file = input / "database.json";
    if (!fs::exists(file)) return;
    Json::Value root = readJson(file);
    std::string where = file.string();
    if (root.isMember("name")) db.set_name(stringMember(root, "name", where));
    if (root.isMember("version")) db.set_version(stringMember(root, "version", where));
    for (const char* key : {"types", "languages"}) {
        if (!root.isMember(key)) continue;
        const Json::Value& list = root[key];
        if (!list.isArray()) throw Failure(where + ": \"" + key + "\" must be an array of texts");
        for (const auto& v : list) {
            if (!v.isString()) throw Failure(where + ": \"" + key + "\" must be an array of texts");
            (std::strcmp(key, "types") == 0 ? types : languages).insert(v.asString());
        }
    }
}

int build(const std::vector<std::string>& args) {
    fs::path out;
    std::vector<fs::path> inputs;
    std::set<std::string> excluded;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size()) {
            out = args[++i];
        } else if (args[i] == "--input" && i + 1 < args.size()) {
            inputs.emplace_back(args[++i]);
        } else if (args[i] == "--exclude-ext" && i + 1 < args.size()) {
            excluded.insert(args[++i]);
        } else {
            throw Failure("unknown argument '" + args[i] + "'");
        }
    }
    if (out.empty() || inputs.empty()) throw Failure("build needs --out and at least one --input");
    if (out.extension() != ".dedarodb") throw Failure("the output directory must end in .dedarodb");

    pb::DedaroDb db;
    std::set<std::string> types, languages;
    std::vector<Asset> assets;
    std::map<std::string, pb::LocalizedStrings> strings;
    for (const auto& input : inputs) {
        if (!fs::is_directory(input)) throw Failure(input.string() + " is not a directory");
        readDatabaseJson(input, db, types, languages);
        collectAssets(input, excluded, assets);
        readStrings(input, strings);
    }
    std::sort(assets.begin(), assets.end());
    for (size_t i = 1; i < assets.size(); ++i) {
        const Asset& a = assets[i - 1];
        const Asset& b = assets[i];
        if (a.file == b.file ||
            std::tie(a.scheme, a.path, a.type, a.language) == std::tie(b.scheme, b.path, b.type, b.language)) {
            throw Failure("asset " + b.scheme + "://" + b.path + " given twice (" + b.source.string() + ")");
        }
    }
    for (const auto& t : types) db.add_types(t);
    for (const auto& l : languages) db.add_languages(l);
    pb::DedaroScheme* scheme = nullptr;
    for (const auto& a : assets) {
        if (!scheme || scheme->name() != a.scheme) {
            scheme = db.add_schemes();
            scheme->set_name(a.scheme);
        }
        auto* asset = scheme->add_assets();
        asset->set_path(a.path);
        asset->set_file(a.file);
        if (!a.type.empty()) {
            asset->set_type(a.type);
            asset->set_language(a.language);
        }
    }
    for (auto& [language, ls] : strings) db.add_strings()->Swap(&ls);

    // The previous output goes first, so no stale file survives a rebuild.
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    const bool progress = assets.size() >= 1000;
    for (size_t i = 0; i < assets.size(); ++i) {
        fs::path target = out / assets[i].file;
        fs::create_directories(target.parent_path());
        fs::copy_file(assets[i].source, target, fs::copy_options::overwrite_existing);
        if (progress && ((i + 1) % 1000 == 0 || i + 1 == assets.size())) {
            std::fprintf(stderr, "\rdedaro_build: %s: %zu/%zu files", out.filename().c_str(), i + 1, assets.size());
            if (i + 1 == assets.size()) std::fprintf(stderr, "\n");
        }
    }
    std::string bytes;
    if (!db.SerializeToString(&bytes)) throw Failure("cannot encode the manifest");
    writeFileIfChanged(out / "manifest.db", bytes);
    return 0;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

template <class List>
std::string codeList(const List& list) {
    std::string out = "[";
    for (int i = 0; i < list.size(); ++i) {
        if (i) out += " ";
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X", list.Get(i));
        out += buf;
    }
    return out + "]";
}

int dump(const std::vector<std::string>& args) {
    if (args.size() != 1) throw Failure("dump takes one database directory or manifest.db");
    fs::path path = args[0];
    if (fs::is_directory(path)) path /= "manifest.db";
    std::string bytes = readFile(path);
    pb::DedaroDb db;
    if (!db.ParseFromString(bytes)) throw Failure(path.string() + " does not parse as a database manifest");
    std::printf("database %s\n", quoted(db.name()).c_str());
    if (db.has_version()) std::printf("version %s\n", quoted(db.version()).c_str());
    for (const auto& t : db.types()) std::printf("type %s\n", quoted(t).c_str());
    for (const auto& l : db.languages()) std::printf("language %s\n", quoted(l).c_str());
    for (const auto& s : db.schemes()) {
        std::printf("scheme %s (%d assets)\n", quoted(s.name()).c_str(), s.assets_size());
        for (const auto& a : s.assets()) {
            std::printf("  asset %s -> %s", quoted(a.path()).c_str(), quoted(a.file()).c_str());
            if (a.has_type()) std::printf(" type %s", quoted(a.type()).c_str());
            if (a.has_language()) std::printf(" language %s", quoted(a.language()).c_str());
            std::printf("\n");
        }
    }
    for (const auto& ls : db.strings()) {
        std::printf("strings %s characters %s\n", quoted(ls.language()).c_str(), codeList(ls.characters()).c_str());
        for (const auto& kv : ls.strings()) {
            std::printf("  string %s %s\n", quoted(kv.key()).c_str(), codeList(kv.value()).c_str());
        }
        for (const auto& st : ls.styles()) {
            std::printf("  style %s font %s size %g field4 %d characters %s", quoted(st.name()).c_str(),
                        st.has_font() ? quoted(st.font()).c_str() : "(none)", static_cast<double>(st.size()),
                        st.field4_flag() ? 1 : 0, codeList(st.characters()).c_str());
            if (st.has_field6_value()) std::printf(" field6 %g", static_cast<double>(st.field6_value()));
            std::printf(" field7 %d\n", st.field7_flag() ? 1 : 0);
        }
    }
    return 0;
}

std::array<uint8_t, 16> md5Of(const std::string& bytes) {
    std::array<uint8_t, 16> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr);
    return digest;
}

std::string digestInitializer(const std::array<uint8_t, 16>& d) {
    std::string out = "{";
    for (size_t i = 0; i < d.size(); ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%s0x%02x", i ? ", " : "", d[i]);
        out += buf;
    }
    return out + "}";
}

int digests(const std::vector<std::string>& args) {
    fs::path out, scriptList;
    std::string space = "bundle_digests";
    std::vector<fs::path> dbs, files;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size()) {
            out = args[++i];
        } else if (args[i] == "--scripts" && i + 1 < args.size()) {
            scriptList = args[++i];
        } else if (args[i] == "--namespace" && i + 1 < args.size()) {
            space = args[++i];
        } else if (args[i] == "--db" && i + 1 < args.size()) {
            dbs.emplace_back(args[++i]);
        } else if (args[i] == "--file" && i + 1 < args.size()) {
            files.emplace_back(args[++i]);
        } else {
            throw Failure("unknown argument '" + args[i] + "'");
        }
    }
    if (out.empty() || scriptList.empty()) throw Failure("digests needs --out and --scripts");

    // The "lua" files of the databases; a later database shadows an earlier one, as
    // when they are mounted in this order.
    std::map<std::string, fs::path> scripts;
    std::map<std::string, std::set<std::string>> variantDigests;
    for (const auto& dir : dbs) {
        pb::DedaroDb db;
        if (!db.ParseFromString(readFile(dir / "manifest.db"))) throw Failure(dir.string() + ": bad manifest.db");
        for (const auto& s : db.schemes()) {
            if (s.name() != "lua") continue;
            for (const auto& a : s.assets()) {
                scripts[a.path()] = dir / a.file();
                variantDigests[a.path()].insert(readFile(dir / a.file()));
            }
        }
    }
    std::ostringstream src;
    src << "// Generated by dedaro_build digests from the files of the bundle; do not edit.\n"
           "#include \"engine/files/digests.h\"\n\n"
           "namespace engine::"
        << space << " {\n\n";
    if (space != "bundle_digests") src << "using Entry = bundle_digests::Entry;\n\n";
    src << "namespace {\n\n";
    std::istringstream list(readFile(scriptList));
    std::string line;
    size_t listed = 0, present = 0;
    std::string entries;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') continue;
        ++listed;
        auto it = scripts.find(line);
        if (it == scripts.end()) continue;
        if (variantDigests[line].size() > 1) {
            std::fprintf(stderr,
                         "dedaro_build: warning: lua://%s has variants with different content; only the "
                         "last database's passes the check\n",
                         line.c_str());
        }
        ++present;
        entries += "    {\"" + line + "\", " + digestInitializer(md5Of(readFile(it->second))) + "},\n";
    }
    if (present) src << "const Entry kScripts[] = {\n" << entries << "};\n\n";
    src << "const Entry kBundleFiles[] = {\n";
    for (const auto& f : files) {
        src << "    {\"" << f.filename().string() << "\", " << digestInitializer(md5Of(readFile(f))) << "},\n";
    }
    if (files.empty()) src << "    {\"\", {}},\n";
    src << "};\n\n}  // namespace\n\n";
    src << "std::span<const Entry> scripts() { return " << (present ? "kScripts" : "{}") << "; }\n";
    src << "std::span<const Entry> bundleFiles() { return " << (files.empty() ? "{}" : "kBundleFiles")
        << "; }\n\n}  // namespace engine::" << space << "\n";
    writeFileIfChanged(out, src.str());
    std::printf("dedaro_build: %zu of %zu listed scripts are in the bundle\n", present, listed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fprintf(stderr, "usage: dedaro_build build|dump|digests ... (see the head of dedaro_build.cpp)\n");
        return 2;
    }
    std::string command = args.front();
    args.erase(args.begin());
    try {
        if (command == "build") return build(args);
        if (command == "dump" || command == "--dump") return dump(args);
        if (command == "digests") return digests(args);
        std::fprintf(stderr, "dedaro_build: unknown command '%s'\n", command.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dedaro_build: %s\n", e.what());
        return 1;
    }
}

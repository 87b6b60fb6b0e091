// lua_api_reference: writes the reference of the script API (docs/lua-api.md) from
// the binding layer's own records. It starts the engine's Lua state as the
// application does, headless and without a bundle, lets every linked area register
// its bindings, and walks what was bound: classes with their bases, constructors,
// methods, properties and constants, plain tables and globals. The output is sorted
// and holds nothing that changes from run to run, so the checked-in file can be
// compared with it.
//
//   lua_api_reference [OUTPUT]        (standard output without OUTPUT)
//
// Regenerate the checked-in file after changing a binding:
//
//   cmake --build --preset asan --target lua_api_doc

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/foundation/log.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"

namespace {

using qvlb::MemberKind;
using qvlb::MemberRecord;
using qvlb::TableRecord;

constexpr char kRegenerate[] = "cmake --build --preset asan --target lua_api_doc";

// Names in alphabetical order whatever their case ("colorf" beside "ColorAction"),
// then by byte for names that differ only in case.
struct Alphabetical {
    bool operator()(const std::string& a, const std::string& b) const {
        const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;
    }
};
template <class V>
using Sorted = std::map<std::string, V, Alphabetical>;

// A member as the reference shows it: the last binding of a name and kind wins,
// as it does in Lua.
struct Member {
    std::string name;
    std::vector<std::string> signatures;
    std::string value;
    const char* description = nullptr;
};

struct Property {
    std::string readType, writeType;
    bool readable = false, writable = false;
    const char* description = nullptr;
};

struct Table {
    const TableRecord* record = nullptr;
    Sorted<Member> constructors, methods, operators, functions, constants;
    Sorted<Property> properties;
    const char* description = nullptr;
};

void put(Sorted<Member>& into, const MemberRecord& m, bool method) {
    Member& member = into[m.name];
    member.name = m.name;
    member.signatures = m.function ? qvlb::signaturesOf(m.function, method) : std::vector<std::string>{};
    member.value = m.value;
    member.description = m.description;
}

// Merges the records of one path (a class bound in pieces, a table filled by
// several areas).
void collect(Table& table, const TableRecord& record) {
    table.record = &record;
    if (record.description) table.description = record.description;
    for (const MemberRecord& m : record.members) {
        switch (m.kind) {
            case MemberKind::Constructor: put(table.constructors, m, false); break;
            case MemberKind::Method: put(m.name.starts_with("__") ? table.operators : table.methods, m, true); break;
            case MemberKind::Function: put(table.functions, m, false); break;
            case MemberKind::Constant: put(table.constants, m, false); break;
            case MemberKind::Getter:
            case MemberKind::Setter: {
                Property& p = table.properties[m.name];
                const std::vector<std::string> types = qvlb::signaturesOf(m.function, false);
                const std::string type = types.empty() ? "" : types.front();
                if (m.kind == MemberKind::Getter) {
                    p.readable = true;
                    p.readType = type;
                } else {
                    p.writable = true;
                    p.writeType = type;
                }
                if (m.description) p.description = m.description;
                break;
            }
        }
    }
}

std::string described(const std::string& description) { return description.empty() ? "" : ": " + description; }

// The call texts of a member and the description left after them. A function
// written by hand has no signature texts: its description may open with its
// argument list, "(a, b?) -> r: what it does"; else it shows as "(...)".
struct Calls {
    std::vector<std::string> texts;
    std::string description;
};

Calls calls(const Member& m) {
    const std::string description = m.description ? m.description : "";
    if (!m.signatures.empty()) return {m.signatures, description};
    if (description.starts_with("(")) {
        const size_t colon = description.find(": ");
        if (colon == std::string::npos) return {{description}, ""};
        return {{description.substr(0, colon)}, description.substr(colon + 2)};
    }
    return {{"(...)"}, description};
}

void writeCalls(std::ostream& out, const std::string& prefix, const Sorted<Member>& members) {
    for (const auto& [name, m] : members) {
        const Calls c = calls(m);
        for (size_t i = 0; i < c.texts.size(); ++i)
            out << "- `" << prefix << name << c.texts[i] << "`"
                << (i + 1 == c.texts.size() ? described(c.description) : "") << "\n";
    }
}

void writeConstants(std::ostream& out, const std::string& prefix, const Sorted<Member>& members) {
    for (const auto& [name, m] : members)
        out << "- `" << prefix << name << "` = `" << m.value << "`" << described(m.description ? m.description : "")
            << "\n";
}

void writeProperties(std::ostream& out, const Sorted<Property>& properties) {
    for (const auto& [name, p] : properties) {
        // A getter written by hand says nothing of its type.
        const std::string read = p.readType.empty() ? "..." : p.readType;
        const std::string write = p.writeType.empty() ? "..." : p.writeType;
        out << "- `" << name << "`: ";
        if (p.readable && p.writable && read != write)
            out << "`" << read << "`, set from `" << write << "`";
        else
            out << "`" << (p.readable ? read : write) << "`";
        if (!p.writable) out << " (read-only)";
        if (!p.readable) out << " (write-only)";
        out << described(p.description ? p.description : "") << "\n";
    }
}

// A paragraph or list, one blank line before it.
std::ostream& block(std::ostream& out) { return out << "\n"; }

// Every reflected class has the cast family: one line for the three.
constexpr const char* kCasts[] = {"class_info", "exact_cast", "fast_cast"};

bool takeCasts(Sorted<Member>& functions) {
    for (const char* name : kCasts)
        if (!functions.count(name)) return false;
    for (const char* name : kCasts) functions.erase(name);
    return true;
}

void writeClass(std::ostream& out, const std::string& name, Table t,
                const Sorted<std::set<std::string, Alphabetical>>& derived) {
    out << "\n### " << name << "\n";
    if (t.description) block(out) << t.description << "\n";
    const qvlb::ClassRecord* base = t.record->record->base;
    const auto children = derived.find(name);
    if ((base && base->name) || children != derived.end()) {
        block(out);
        if (base && base->name) {
            out << "Derives from";
            for (const qvlb::ClassRecord* b = base; b && b->name; b = b->base)
                out << (b == base ? " " : " < ") << "`" << b->name << "`";
            out << ".";
        }
        if (children != derived.end()) {
            out << (base && base->name ? " " : "") << "Derived:";
            bool first = true;
            for (const std::string& d : children->second) {
                out << (first ? " " : ", ") << "`" << d << "`";
                first = false;
            }
            out << ".";
        }
        out << "\n";
    }
    if (!t.constructors.empty()) {
        block(out) << "Constructors:\n";
        block(out);
        for (const auto& [_, m] : t.constructors) {
            const Calls c = calls(m);
            for (size_t i = 0; i < c.texts.size(); ++i) {
                // A constructor's result is the new object.
                const std::string call = c.texts[i].substr(0, c.texts[i].find(" -> "));
                out << "- `" << name << call << "`" << (i + 1 == c.texts.size() ? described(c.description) : "")
                    << "\n";
            }
        }
    }
    if (!t.properties.empty()) {
        block(out) << "Properties:\n";
        block(out);
        writeProperties(out, t.properties);
    }
    if (!t.methods.empty()) {
        block(out) << "Methods, called as `object:name(...)`:\n";
        block(out);
        writeCalls(out, "", t.methods);
    }
    if (!t.operators.empty()) {
        block(out) << "Operators and metamethods:\n";
        block(out);
        writeCalls(out, "", t.operators);
    }
    const bool casts = takeCasts(t.functions);
    if (casts || !t.functions.empty()) {
        block(out) << "Class functions:\n";
        block(out);
        if (casts) out << "- `" << name << ".exact_cast`, `fast_cast`, `class_info` (see the introduction)\n";
        writeCalls(out, name + ".", t.functions);
    }
    if (!t.constants.empty()) {
        block(out) << "Constants:\n";
        block(out);
        writeConstants(out, name + ".", t.constants);
    }
}

std::string reference(lua_State* L) {
    Sorted<Table> classes, tables;
    for (const TableRecord& record : qvlb::boundTables(L)) {
        if (record.members.empty() && !record.record) continue;
        collect((record.record ? classes : tables)[record.path], record);
    }
    Sorted<std::set<std::string, Alphabetical>> derived;
    for (const auto& [name, t] : classes)
        if (const qvlb::ClassRecord* base = t.record->record->base; base && base->name)
            derived[base->name].insert(name);

    std::ostringstream out;
    out << "# Lua API reference\n\n"
           "<!-- Written by tools/lua_api_reference from the binding layer's records: do not edit.\n"
           "     Regenerate with: "
        << kRegenerate
        << " -->\n\n"
           "What the scripts of the application find in their Lua state after start-up: every class, table,\n"
           "function and constant the bindings register, with the argument types they check.\n\n"
           "Types: `number` (a float), `integer` (a number truncated toward zero; NaN and values out of range are\n"
           "refused), `string`, `boolean`, `table`, `function`, `any` (any value, nil included). A class name stands\n"
           "for an object of that class or of one derived from it; `const X` is a read-only object, whose\n"
           "properties cannot be set. A function listed on several lines takes any one of those argument lists.\n"
           "`(...)` marks a function that checks its arguments itself, and `...` a property read that way; a `?`\n"
           "marks an argument that may be left out.\n\n"
           "Every object answers `_isConst()`, `_isOwned()` and `_isWrapped()`, and `==` compares the native\n"
           "objects. A reflected class `X` has the cast family: `X.exact_cast(object)` answers the object as an\n"
           "`X` when its class is exactly `X`, `X.fast_cast(object)` when it is an `X` or of a class derived from\n"
           "it (else nil), and `X.class_info()` the class's record, as `Engine:findGameByType` takes it.\n\n"
           "The Lua 5.1 libraries base, table, string, math, os and package are there too, in the sandbox's\n"
           "reduced form: no file or process access, `require` through the bundle's \"lua\" scheme, and a\n"
           "`print` that does nothing (use `dbg.print`).\n";

    if (const auto it = tables.find(""); it != tables.end()) {
        const Table& globals = it->second;
        if (!globals.functions.empty()) {
            out << "\n## Global functions\n";
            block(out);
            writeCalls(out, "", globals.functions);
        }
        if (!globals.constants.empty()) {
            out << "\n## Global values\n";
            block(out);
            writeConstants(out, "", globals.constants);
        }
        tables.erase(it);
    }
    if (!tables.empty()) out << "\n## Tables\n";
    for (const auto& [name, t] : tables) {
        out << "\n### " << name << "\n";
        if (t.description) block(out) << t.description << "\n";
        block(out);
        writeCalls(out, name + ".", t.functions);
        writeConstants(out, name + ".", t.constants);
    }
    out << "\n## Classes\n";
    for (const auto& [name, t] : classes) writeClass(out, name, t, derived);
    return out.str();
}

// Beside the target, then renamed over it: a reader never sees half a file.
bool writeFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.flush()) {
            std::fprintf(stderr, "lua_api_reference: %s: cannot be written\n", temporary.c_str());
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::fprintf(stderr, "lua_api_reference: %s: %s\n", path.c_str(), ec.message().c_str());
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: lua_api_reference [OUTPUT]\n");
        return 2;
    }
    // The registrations log as they go; the reference is the only output.
    dbg::setEchoToStderr(false);
    engine::casting::class_info_metadata::instance();
    engine::lua::LuaState& lua = engine::lua::LuaState::instance();
    if (!lua.initialize(true)) {
        std::fprintf(stderr, "lua_api_reference: the Lua state did not start\n");
        return 1;
    }
    const std::string text = reference(lua.state);
    lua.shutdown();
    if (argc == 1) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return writeFile(argv[1], text) ? 0 : 1;
}

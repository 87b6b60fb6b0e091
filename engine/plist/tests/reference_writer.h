/*
 * Serialises a Value tree to XML text by recursion. write puts a fixed header and footer around
 * writeValue, which appends each node to one shared string and calls itself for the children of
 * arrays and dictionaries with the depth raised by one. Strings and dictionary keys pass through
 * appendEscaped, numbers through appendNumber. The order of the appends is the order of the bytes,
 * so changing a tab, newline or literal changes the reference itself.
 */
#pragma once
// The property-list writer as it was before writing went one pass into a raw
// buffer: every piece appended to a string. The files users keep were made by it,
// so the fast writer is held to its bytes by the codec tests and the fuzz target.

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/plist/plist.h"

namespace engine::plist::reference {

// Tab and newline pass unescaped, but a carriage return does not: an XML parser would turn a raw
// one into a newline. The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as
// below 0x20, where char is signed.
inline bool needsEscape(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\n') || c == '&' || c == '<' || c == '>';
}

inline void appendEscaped(std::string& out, std::string_view text) {
    bool blank = !text.empty();
    bool plain = true;
    for (const char c : text) {
        blank = blank && (c == ' ' || c == '\t' || c == '\n');
        plain = plain && !needsEscape(c);
    }
    // Tested before plain, because text of spaces, tabs and newlines is plain as well. Written as
    // references, " \n" becomes "&#32;&#10;" and can't be mistaken for layout between tags. Empty
    // text is not blank; it takes the plain path and appends nothing.
    if (blank) {
        for (const char c : text) out += c == ' ' ? "&#32;" : c == '\t' ? "&#9;" : "&#10;";
        return;
    }
    if (plain) {
        out.append(text);
        return;
    }
    for (const char c : text) {
        if (!needsEscape(c)) {
            out += c;
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '\0') {
            // Its reference "&#0;" until the reader refused documents holding one.
            out += "\xEF\xBF\xBD";
        } else {
            // The control characters left here are below 0x20, so the longest result, such as
            // "&#31;", takes five characters and the terminator.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "&#%d;", c);
            out += buffer;
        }
    }
}

template <typename Number>
void appendNumber(std::string& out, const char* tag, Number number) {
    char buffer[40];
    out += std::string("<") + tag + ">";
    // to_chars ignores the locale and writes no terminator, so the length comes from the returned
    // pointer. A 64-bit integer needs at most 20 characters and the shortest round-trip form of a
    // double at most 24.
    out.append(buffer, static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, number).ptr - buffer));
    out += std::string("</") + tag + ">";
}

inline void writeValue(std::string& out, const Value& value, int depth) {
    // Used for child lines and closing tags. The opening tag gets no indent here, since the caller
    // has already written it.
    const std::string indent(static_cast<size_t>(depth), '\t');
    switch (value.kind()) {
        case Kind::Boolean: out += value.asBool() ? "<true/>" : "<false/>"; break;
        case Kind::Integer: appendNumber(out, "integer", value.asInteger()); break;
        case Kind::HugeUnsigned: appendNumber(out, "integer", value.asHugeUnsigned()); break;
        case Kind::Real: appendNumber(out, "real", value.asReal()); break;
        case Kind::String:
            out += "<string>";
            appendEscaped(out, value.asString());
            out += "</string>";
            break;
        case Kind::Data:
            out += "<data>" + base64Encode(value.asData().data(), value.asData().size()) + "</data>";
            break;
        case Kind::Date: {
            using namespace std::chrono;
            const int64_t seconds = value.asDate().seconds;
            int64_t days = seconds / 86400, rest = seconds % 86400;
            // Division truncates toward zero, so times before 1970 need a borrowed day: -1 second
            // gives day 0 and rest -1, corrected to day -1 and rest 86399, which prints as
            // 1969-12-31T23:59:59Z.
            if (rest < 0) {
                rest += 86400;
                --days;
            }
            const year_month_day date{sys_days{std::chrono::days{days}}};
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "<date>%04d-%02u-%02uT%02d:%02d:%02dZ</date>", int(date.year()),
                          unsigned(date.month()), unsigned(date.day()), int(rest / 3600), int(rest / 60 % 60),
                          int(rest % 60));
            out += buffer;
            break;
        }
        case Kind::Array:
            if (value.asArray().empty()) {
                out += "<array/>";
                break;
            }
            out += "<array>\n";
            for (const Value& item : value.asArray()) {
                out += indent + "\t";
                writeValue(out, item, depth + 1);
                out += "\n";
            }
            out += indent + "</array>";
            break;
        case Kind::Dictionary:
            if (value.asDictionary().empty()) {
                out += "<dict/>";
                break;
            }
            out += "<dict>\n";
            for (const auto& [key, item] : value.asDictionary()) {
                out += indent + "\t<key>";
                appendEscaped(out, key);
                out += "</key>\n" + indent + "\t";
                writeValue(out, item, depth + 1);
                out += "\n";
            }
            out += indent + "</dict>";
            break;
    }
}

inline std::string write(const Value& root) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist>\n"
        "<plist version=\"1.0\">\n";
    writeValue(out, root, 0);
    out += "\n</plist>\n";
    return out;
}

}  // namespace engine::plist::reference

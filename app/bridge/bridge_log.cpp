/*
 * Writes the traffic between game and shell as text, one entry per line, each headed by a frame
 * number. The event and query methods build a line from token(), quote() and renderValue(), and
 * all of them end in write(), which holds the failure state: the first failed write stops the log
 * for good. LoggingBridgeDelegate wraps another delegate, recording what passes through and
 * leaving the results unchanged. Rendering a table uses its Lua stack, so such values must be
 * logged on the thread that is running that state.
 */
#include "app/bridge/bridge_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/files/named_file.h"
#include "engine/foundation/waiting.h"
#include "engine/localization/lstring.h"
#include "engine/lua/ref.h"
#include "platform/os/system_log.h"

namespace engine {
namespace {

// Counted in bytes, not characters. quote() cuts longer text here, and token() quotes any longer
// name so that it is cut too.
constexpr size_t kMaxQuotedBytes = 256;
constexpr size_t kMaxListedKeys = 32;

std::string number(double value) {
    char text[32];
    // Nine significant digits tell any two floats apart, so 0.1f comes out as 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A table's keys, rendered and sorted: strings as they are, numbers "%.9g",
// others by their type name.
std::vector<std::string> tableKeys(const qvlb::Table& table) {
    std::vector<std::string> keys;
    lua_State* L = table.L;
    // A table without a Lua state renders as "{}", like an empty one.
    if (!L) return keys;
    table.push(L);
    lua_pushnil(L);
    // lua_next leaves the key at -2 and the value at -1, and needs the same key back to find the
    // next one. At the end it pops the key itself, leaving just the table.
    while (lua_next(L, -2)) {
        switch (lua_type(L, -2)) {
            case LUA_TSTRING: {
                size_t length = 0;
                // Reached for real strings only: lua_tolstring would turn a number key into a
                // string in place and confuse lua_next. The length keeps embedded zero bytes.
                const char* text = lua_tolstring(L, -2, &length);
                keys.emplace_back(text, length);
                break;
            }
            case LUA_TNUMBER: keys.push_back(number(lua_tonumber(L, -2))); break;
            default: keys.emplace_back(lua_typename(L, lua_type(L, -2))); break;
        }
        // Drops the value and keeps the key for the next step.
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // Lua's traversal order is unspecified, so sorting makes equal tables give equal lines. The
    // order is by text: "10" comes before "9".
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Names as they are when they are one printable word, else quoted, so that every
// entry stays one line of separate fields.
std::string token(const std::string& name) {
    const bool plain =
        !name.empty() && name.size() <= kMaxQuotedBytes && std::all_of(name.begin(), name.end(), [](char c) {
            // Where char is signed, UTF-8 bytes would be negative and fail the test below; as
            // unsigned they count as printable.
            const auto u = static_cast<unsigned char>(c);
            return u > 0x20 && u != 0x7F && c != '"' && c != '=';
        });
    return plain ? name : BridgeLog::quote(name);
}

}  // namespace

BridgeLog::BridgeLog(std::FILE* file, FrameCounter frames) : m_file(file), m_frames(std::move(frames)) {}

// The log owns the file it was given, which may be null.
BridgeLog::~BridgeLog() {
    if (m_file) std::fclose(m_file);
}

std::unique_ptr<BridgeLog> BridgeLog::open(const std::string& path, FrameCounter frames, std::string& error) {
    // Never waits: a FIFO that no process reads is refused, not waited on.
    WritePlace place;
    std::string why = findWritePlace(path, place);
    // The path is opened only if a place for it was found; otherwise the reason already in `why`
    // is reported.
    const int fd = why.empty() ? openToWrite(place, O_CREAT | O_TRUNC, 0666, &why) : -1;
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!file) {
        if (fd >= 0) {
            // Read before close(), which may change errno. The descriptor is closed here because
            // only a successful fdopen takes it over.
            why = std::strerror(errno);
            ::close(fd);
        }
        error = path + ": cannot be written (" + why + ")";
        return nullptr;
    }
    auto log = std::make_unique<BridgeLog>(file, std::move(frames));
    log->m_path = path;
    return log;
}

std::string BridgeLog::quote(const std::string& text) {
    std::string out = "\"";
    const size_t shown = std::min(text.size(), kMaxQuotedBytes);
    for (size_t i = 0; i < shown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    // A 300-byte text shows its first 256 bytes, then "...(300 bytes)" inside the closing quote.
    if (text.size() > shown) out += "...(" + std::to_string(text.size()) + " bytes)";
    return out + "\"";
}

std::string BridgeLog::renderList(const std::vector<std::string>& items) {
    std::string out = "{";
    const size_t shown = std::min(items.size(), kMaxListedKeys);
    for (size_t i = 0; i < shown; ++i) {
        if (i) out += ",";
        out += items[i];
    }
    // The count is the total, not the remainder: 40 items give 32 and then "...(40 keys)".
    if (items.size() > shown) out += ",...(" + std::to_string(items.size()) + " keys)";
    return out + "}";
}

std::string BridgeLog::renderValue(const std::any& value) {
    // Each any_cast matches one exact type without conversion, so a type not listed here, such as
    // double, ends as "?", and an empty any as "nil".
    if (const auto* text = std::any_cast<std::string>(&value)) return quote(*text);
    if (const auto* f = std::any_cast<float>(&value)) return number(*f);
    if (const auto* b = std::any_cast<bool>(&value)) return *b ? "true" : "false";
    if (const auto* i = std::any_cast<int>(&value)) return std::to_string(*i);
    if (const auto* l = std::any_cast<localization::lstring>(&value)) return "L" + quote(localization::toUtf8(*l));
    if (const auto* t = std::any_cast<qvlb::Table>(&value)) return renderList(tableKeys(*t));
    if (std::any_cast<qvlb::Function>(&value)) return "function";
    return value.has_value() ? "?" : "nil";
}

void BridgeLog::write(const std::string& line) {
    if (!m_file || m_failed) return;
    // The line is put together before the write, so a frame counter that is not set simply gives
    // 0.
    const std::string text = std::to_string(m_frames ? m_frames() : 0) + " " + line + "\n";
    // A FIFO's reader or a slow disk may hold the write: an interrupt's lines say so.
    const engine::Waiting waiting("the bridge log's file to take a line");
    // Flushed line by line: a run that ends abruptly keeps what it did.
    if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size() || std::fflush(m_file) != 0) {
        // Set before failure() is called below, which returns nothing until then; errno is saved
        // next, before the system log can change it.
        m_failed = true;
        m_error = errno;
        platform::systemLog(
            ("BridgeLog: the bridge log cannot be written (" + failure() + "); no further lines").c_str());
    }
}

std::string BridgeLog::failure() const {
    if (!m_failed) return {};
    // A failure that left errno at 0 is reported as EIO, so the message never reads as success.
    return (m_path.empty() ? std::string("the log") : m_path) + ": " + std::strerror(m_error ? m_error : EIO);
}

void BridgeLog::query(const std::string& name, const std::optional<std::any>& answer) {
    // A query without an answer and one answered with an empty any both read "nil".
    write("query " + token(name) + " -> " + (answer ? renderValue(*answer) : std::string("nil")));
}

void BridgeLog::event(const GameEventContext& event) {
    // A parameter "level" holding the int 3 adds " level=3"; token() quotes keys containing "=" so
    // that the first bare "=" ends the key.
    std::string line = "event " + token(event.name);
    // The parameters' map is ordered by key, byte by byte.
    for (const auto& [key, value] : event.parameters) line += " " + token(key) + "=" + renderValue(value);
    write(line);
}

void BridgeLog::call(const std::string& event, const std::string& parameter, const std::string& argument) {
    // An empty argument drops its leading space as well.
    write("call " + token(event) + "." + parameter + (argument.empty() ? std::string() : " " + argument));
}

void BridgeLog::interstitialState(const std::string& tag, int state) {
    write("interstitial " + tag + " state " + std::to_string(state));
}

void BridgeLog::gameCovered(bool covered) { write(covered ? "game paused" : "game resumed"); }

void BridgeLog::userSwitched(const std::string& player, const std::string& storeFile) {
    write("user " + quote(player) + " store " + quote(storeFile));
}

void BridgeLog::score(const std::string& board, int64_t posted, int64_t best) {
    write("score " + quote(board) + " " + std::to_string(posted) + " best " + std::to_string(best));
}

void BridgeLog::currency(const std::string& type, int amount) {
    write("currency " + quote(type) + " " + std::to_string(amount));
}

void BridgeLog::prices(std::vector<std::pair<std::string, std::string>> prices) {
    // The list is taken by value so that it can be sorted here, making the line independent of the
    // order in which prices arrived.
    std::sort(prices.begin(), prices.end());
    std::string line = "prices";
    for (const auto& [name, text] : prices) line += " " + token(name) + "=L" + quote(text);
    write(line);
}

std::optional<std::any> LoggingBridgeDelegate::query(const std::string& name) {
    // The inner delegate is asked first because the line includes its answer.
    std::optional<std::any> answer = m_inner->query(name);
    m_log.query(name, answer);
    return answer;
}

void LoggingBridgeDelegate::onGameEvent(const GameEventContext& event) {
    // Logged before it is handled, so the event precedes any lines its handling causes and is on
    // record even if the handling ends the run.
    m_log.event(event);
    m_inner->onGameEvent(event);
}

}  // namespace engine

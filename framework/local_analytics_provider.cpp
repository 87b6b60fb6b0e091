/*
 * Turns each analytics call into one JSON line appended to a local file. The public calls fill a
 * Line without the lock, then hand it to append(), which takes the mutex, adds the time and
 * session, rotates a full file and writes. That mutex guards the session number, descriptor,
 * tracked size and failure flag together. The file is opened on the first append and stays open
 * until rotation or destruction. Callers are not told of a failed write.
 */
#include "framework/local_analytics_provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/storage/failed_saves.h"
#include "engine/storage/file_io.h"
#include "framework/runtime/shell_clock.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace fw {
namespace {

// At most `max` bytes, cut before a UTF-8 continuation byte so that no character is split.
std::string cut(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    // text[max] exists because the text is longer than max. If a two-byte character fills bytes
    // 1023 and 1024, byte 1024 is a continuation byte, so the cut moves back to 1023 and drops the
    // whole character.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string defaultDirectory() { return platform::homeDirectory() + "/Library/Analytics"; }

}  // namespace

// The members one call adds; append() merges them with the time and session.
struct LocalAnalyticsProvider::Line {
    Json::Value value{Json::objectValue};
};

LocalAnalyticsProvider::LocalAnalyticsProvider(std::string apiKey, const ShellClock& clock, std::string directory)
    : m_apiKey(std::move(apiKey)), m_clock(clock), m_directory(directory.empty() ? defaultDirectory() : directory) {}

LocalAnalyticsProvider::~LocalAnalyticsProvider() {
    if (m_fd >= 0) ::close(m_fd);
}

int LocalAnalyticsProvider::session() const {
    std::lock_guard lock(m_mutex);
    return m_session;
}

void LocalAnalyticsProvider::startSession() {
    Line line;
    {
        // The lock ends before append(), which takes the same non-recursive mutex and would
        // otherwise deadlock.
        std::lock_guard lock(m_mutex);
        m_session = nextSessionNumber();
    }
    line.value["session_start"] = true;
    append(line);
}

void LocalAnalyticsProvider::logEvent(const std::string& name) {
    Line line;
    line.value["event"] = cut(name, kMaxTextBytes);
    append(line);
}

void LocalAnalyticsProvider::logEvent(const std::string& name, const AnalyticsParameters& parameters) {
    Line line;
    line.value["event"] = cut(name, kMaxTextBytes);
    Json::Value& values = line.value["parameters"] = Json::Value(Json::objectValue);
    size_t kept = 0;
    for (const auto& [key, value] : parameters) {
        // The test sees the count before the increment: entries 0 to 63 are kept and the 65th ends
        // the loop.
        if (kept++ == kMaxParameters) break;
        values[cut(key, kMaxTextBytes)] = cut(value, kMaxTextBytes);
    }
    append(line);
}

void LocalAnalyticsProvider::logError(const std::string& name, const std::string& message,
                                      const std::exception& exception) {
    Line line;
    line.value["error"] = cut(name, kMaxTextBytes);
    line.value["message"] = cut(message, kMaxTextBytes);
    line.value["exception"]["what"] = cut(exception.what(), kMaxTextBytes);
    append(line);
}

void LocalAnalyticsProvider::logError(const std::string& name, const std::string& message, const Error& error) {
    Line line;
    line.value["error"] = cut(name, kMaxTextBytes);
    line.value["message"] = cut(message, kMaxTextBytes);
    Json::Value& cause = line.value["cause"];
    cause["domain"] = cut(error.domain, kMaxTextBytes);
    cause["code"] = error.code;
    cause["message"] = cut(error.message, kMaxTextBytes);
    append(line);
}

// Under the lock.
int LocalAnalyticsProvider::nextSessionNumber() {
    std::string why;
    engine::storage::makeStoreDirectories(m_directory, why);
    const std::string path = m_directory + "/sessions";
    // A count this provider wrote is a few digits; anything else starts over.
    char text[16] = {};
    // At most 15 bytes are copied, so the zeroed last byte still ends the string for strtol.
    if (std::vector<uint8_t> bytes; engine::storage::readFile(path.c_str(), bytes) == engine::storage::kFileOk)
        std::memcpy(text, bytes.data(), std::min(bytes.size(), sizeof text - 1));
    long previous = 0;
    char* end = nullptr;
    previous = std::strtol(text, &end, 10);
    // A stored 41 gives session 42. Text without a leading number, a negative number or one from
    // 1000000000 up gives session 1; the bound also keeps the increment within an int.
    if (end == text || previous < 0 || previous >= 1000000000) previous = 0;
    const int session = static_cast<int>(previous) + 1;
    const std::string written = std::to_string(session) + "\n";
    int count = 0;
    engine::storage::writeFileAtomic(path.c_str(), written.data(), static_cast<int>(written.size()), count);
    return session;
}

// Under the lock.
bool LocalAnalyticsProvider::openEvents(std::string& why) {
    if (m_fd >= 0) return true;
    // Both by the walk that refuses links under the home; the file is appended to
    // where it lies, so only the player's own regular file of one link is.
    engine::storage::makeStoreDirectories(m_directory, why);
    m_fd = engine::storage::openInPlaceFile(eventsPath(), O_WRONLY | O_APPEND | O_CREAT, 0600, why);
    if (m_fd < 0) return false;
    // An older file keeps no wider access than ours.
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        // The message is built before close(), which may change errno.
        why = "'" + eventsPath() + "' cannot be read (" + std::strerror(errno) + ")";
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    if ((info.st_mode & 0777) != 0600) ::fchmod(m_fd, 0600);
    // Counting starts from the existing length, so lines from earlier runs count towards rotation.
    m_size = static_cast<size_t>(info.st_size);
    return true;
}

void LocalAnalyticsProvider::append(const Line& line) {
    Json::StreamWriterBuilder builder;
    // An empty indentation keeps the object on one line, which the one-object-per-line format
    // needs.
    builder["indentation"] = "";
    std::lock_guard lock(m_mutex);
    Json::Value value;
    value["time"] = m_clock.wall();
    value["session"] = m_session;
    for (const std::string& key : line.value.getMemberNames()) value[key] = line.value[key];
    const std::string text = Json::writeString(builder, value) + "\n";

    std::string why;
    // With 1048000 bytes in the file, a line of 600 makes 1048600, above 1048576, so it goes to a
    // new file. An empty file is not rotated, however long the line.
    if (openEvents(why) && m_size > 0 && m_size + text.size() > kRotationSize) {
        ::close(m_fd);
        // Makes the openEvents() below open the path afresh and reread its size.
        m_fd = -1;
        engine::storage::renameStoreFile(eventsPath(), rotatedPath());
    }
    int error = 0;
    if (!openEvents(why)) {
        error = errno != 0 ? errno : EIO;
    } else {
        size_t written = 0;
        // write() may take just part of the text, so the loop goes on from there. A zero result
        // counts as EIO instead of looping forever.
        while (written < text.size()) {
            const ssize_t n = ::write(m_fd, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : EIO;
                break;
            }
            written += static_cast<size_t>(n);
        }
        m_size += written;
        if (error) why = "'" + eventsPath() + "' cannot be written (" + std::strerror(error) + ")";
    }
    // The flag is not cleared again, so one failure is reported per provider. The mutex is still
    // held here, so the report must not log through this provider.
    if (error && !m_failureLogged) {
        m_failureLogged = true;
        engine::storage::reportFailedSave(eventsPath(), "LocalAnalyticsProvider: cannot write the events: " + why);
    }
}

}  // namespace fw

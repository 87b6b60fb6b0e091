#include "framework/secure/secure_property_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#include "engine/foundation/strings.h"
#include "engine/plist/checksum.h"
#include "engine/storage/failed_saves.h"
#include "engine/storage/file_io.h"
#include "framework/runtime/shell_clock.h"
#include "platform/os/system_log.h"

namespace fw {
namespace {

using engine::plist::Kind;
using engine::plist::Value;

// The services' files hold a few hundred records; anything far larger is not ours.
constexpr uintmax_t kMaxFileSize = 16u << 20;
constexpr size_t kDigestSize = 16;

static_assert(SecurePropertyList::kModulus - 1 + SecurePropertyList::kWindowLength <= SecurePropertyList::kTableSize,
              "every window must lie inside the table");

// Fixed bytes from a SplitMix64 sequence with a fixed seed, made at build time:
// the same on every build, and unrelated to the user-data stores' table.
constexpr std::array<uint8_t, SecurePropertyList::kTableSize> makeTable() {
    std::array<uint8_t, SecurePropertyList::kTableSize> table{};
    uint64_t state = 0x4b76f3a1c2d5e809ull;
    for (size_t i = 0; i < table.size(); i += 8) {
        state += 0x9e3779b97f4a7c15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        for (size_t b = 0; b < 8; ++b) table[i + b] = static_cast<uint8_t>(z >> (8 * b));
    }
    return table;
}

constexpr std::array<uint8_t, SecurePropertyList::kTableSize> kTable = makeTable();
const VerificationTable kVerification{kTable.data(), SecurePropertyList::kTableSize, SecurePropertyList::kWindowLength,
                                      SecurePropertyList::kModulus};

void log(const std::string& line) { platform::systemLog(line.c_str()); }

}  // namespace

const VerificationTable& SecurePropertyList::verificationTable() { return kVerification; }

SecurePropertyList SecurePropertyList::open(std::string path, const ShellClock* clock) {
    SecurePropertyList list(std::move(path), clock);
    {
        // What a killed save left, removed under the file's lock.
        const engine::storage::StoreLock lock(list.m_path);
        if (lock.refusal().empty()) engine::storage::removeStaleTemporaries(list.m_path);
    }
    list.load();
    return list;
}

SecurePropertyList::Found SecurePropertyList::find(const std::string& path) {
    Found found;
    auto unreadable = [&](const std::string& why) {
        found.kind = Found::Unreadable;
        found.why = why;
        return found;
    };
    auto reject = [&](const std::string& why) {
        found.kind = Found::Rejected;
        found.why = why;
        return found;
    };
    // Read as every store reads: by the walk that follows no link under the home, the
    // player's own regular file only, within the limit.
    const engine::storage::StoreFile file = engine::storage::readStoreFile(path, kMaxFileSize);
    switch (file.state) {
        case engine::storage::StoreFile::Missing: return found;
        // A link: neither read nor, at flush, written (nor its directory made) through it.
        case engine::storage::StoreFile::Refused: return unreadable(file.why);
        // Something else at the name (a FIFO, a directory, another user's file): never
        // opened, kept aside as damage is, so that nothing is lost and the saves go on.
        case engine::storage::StoreFile::Odd: return reject(file.why);
        case engine::storage::StoreFile::Unreadable:
            if (file.error == EFBIG) return reject(file.why);
            return unreadable(engine::storage::resultText(engine::storage::resultFromErrno(file.error)));
        case engine::storage::StoreFile::Empty: return reject("the file is empty");
        case engine::storage::StoreFile::Read: break;
    }
    Value root;
    std::string error;
    if (!engine::plist::parse(file.bytes.data(), file.bytes.size(), root, error))
        return reject("not a property list: " + error);
    if (!root.is(Kind::Dictionary)) return reject("the top level is not a dictionary");
    std::string detail;
    if (const char* why = verify(root.asDictionary(), detail)) return reject(why + detail);
    found.kind = Found::Read;
    found.contents = std::move(root.asDictionary().find("data")->second.asDictionary());
    return found;
}

void SecurePropertyList::load() {
    m_seen = engine::storage::fileVersion(m_path);
    Found found = find(m_path);
    switch (found.kind) {
        case Found::Missing: return;
        case Found::Unreadable:
            log("SecurePropertyList: cannot read '" + m_path + "' (" + found.why +
                "); it opens empty and the file is left as it is");
            m_unreadable = true;
            m_problem = found.why;
            return;
        case Found::Rejected:
            log("SecurePropertyList: '" + m_path + "' is rejected (" + found.why +
                "); it opens empty and is kept aside at the next flush");
            m_keepAside = true;
            return;
        case Found::Read: m_properties = std::move(found.contents); return;
    }
}

const char* SecurePropertyList::verify(Value::Dictionary& file, std::string& detail) {
    auto data = file.find("data");
    auto ts = file.find("ts");
    auto sum = file.find("checksum");
    // Every shape check comes before the digest: a malformed file costs no hashing.
    if (data == file.end() || !data->second.is(Kind::Dictionary)) return "\"data\" is missing or not a dictionary";
    if (ts == file.end() || !ts->second.is(Kind::Integer)) return "\"ts\" is missing or not an integer";
    // The system writes neither: a negative time would select no window of the
    // table, and one past 32 bits is not a save time of this format.
    if (ts->second.asInteger() < 0) return "\"ts\" is negative";
    if (ts->second.asInteger() > std::numeric_limits<int32_t>::max()) return "\"ts\" does not fit 32 bits";
    if (sum == file.end() || !sum->second.is(Kind::Data)) return "\"checksum\" is missing or not data";
    if (sum->second.asData().size() != kDigestSize) {
        detail = ": " + std::to_string(sum->second.asData().size()) + " bytes";
        return "\"checksum\" is not 16 bytes";
    }
    const auto seconds = static_cast<int32_t>(ts->second.asInteger());
    if (engine::plist::checksum(data->second.asDictionary(), seconds, kVerification) != sum->second.asData())
        return "checksum mismatch";
    return nullptr;
}

std::optional<double> SecurePropertyList::lastModified() const {
    // Looked at as the list's reads reach it: in the home held, whatever its name names now.
    const std::optional<engine::storage::FileVersion> version = engine::storage::fileVersion(m_path);
    if (!version) return std::nullopt;
    return static_cast<double>(version->modified) * 1e-9;
}

int32_t SecurePropertyList::saveTime() const {
    const double wall = m_clock != nullptr ? std::floor(m_clock->wall()) : static_cast<double>(std::time(nullptr));
    if (!(wall > 0)) return 0;
    // Kept non-negative past January 2038, when a plain 32-bit time would turn
    // negative and every file written after it would be rejected on opening.
    return static_cast<int32_t>(static_cast<uint64_t>(wall) & 0x7fffffffu);
}

bool SecurePropertyList::flush() {
    namespace fs = std::filesystem;
    if (m_unreadable) {
        log("SecurePropertyList: '" + m_path +
            "' could not be read when it was opened; it is not overwritten, and the contents stay in memory");
        return false;
    }
    m_problem.clear();
    const int32_t ts = saveTime();
    Value wrapper = Value::dictionary();
    Value::Dictionary& entries = wrapper.asDictionary();
    entries.emplace("checksum", Value::data(engine::plist::checksum(m_properties, ts, kVerification)));
    entries.emplace("ts", Value::integer(ts));
    // Moved in and back out, so the contents are not copied for the file.
    Value& data = entries.emplace("data", Value::dictionary(std::move(m_properties))).first->second;
    std::string text;
    engine::plist::write(wrapper, text);
    m_properties = std::move(data.asDictionary());

    auto failed = [&](const std::string& why) {
        engine::storage::reportFailedSave(
            m_path, "SecurePropertyList: cannot write '" + m_path + "' (" + why + "); the contents stay in memory");
        m_problem = why;
        return false;
    };
    if (text.size() > kMaxFileSize) {
        // A file the next open would refuse would lose everything in it.
        return failed(std::to_string(text.size()) + " bytes, over the limit of " + std::to_string(kMaxFileSize));
    }
    const fs::path parent = fs::path(m_path).parent_path();
    if (std::string why; !parent.empty()) {
        if (const int made = engine::storage::makeStoreDirectories(parent.string(), why);
            made != engine::storage::kFileOk)
            return failed(std::string(engine::storage::resultText(made)) + ": " + why);
    }
    if (m_keepAside) {
        std::string aside, dropped;
        // Every kept name taken: the ledger and the scores must go on saving, so the
        // oldest damaged copy makes room.
        std::string why;
        const int kept = engine::storage::keepAsideForSave(m_path, aside, dropped, {}, &why);
        if (!dropped.empty())
            log("SecurePropertyList: every kept copy of '" + m_path + "' is taken; the oldest, '" + dropped +
                "', is dropped");
        if (kept != engine::storage::kFileOk) return failed("the rejected file cannot be kept aside: " + why);
        if (!aside.empty()) log("SecurePropertyList: the rejected file is kept as '" + aside + "'");
        m_keepAside = false;
    }
    int count = 0;
    const int result =
        engine::storage::writeFileAtomic(m_path.c_str(), text.data(), static_cast<int>(text.size()), count);
    if (result != engine::storage::kFileOk) return failed(engine::storage::resultText(result));
    m_seen = engine::storage::fileVersion(m_path);
    return true;
}

bool SecurePropertyList::reloadIfReplaced(Value::Dictionary* replaced) {
    const std::optional<engine::storage::FileVersion> now = engine::storage::fileVersion(m_path);
    // Gone: the next write makes it again from what is in memory.
    if (!now || now == m_seen) return false;
    SecurePropertyList fresh(m_path, m_clock);
    fresh.load();
    if (fresh.m_unreadable) {
        m_unreadable = true;
        m_problem = fresh.m_problem;
        return false;
    }
    if (fresh.m_keepAside) {
        m_keepAside = true;
        m_seen = fresh.m_seen;
        return false;
    }
    if (replaced) *replaced = std::move(m_properties);
    m_properties = std::move(fresh.m_properties);
    m_seen = fresh.m_seen;
    m_unreadable = false;
    return true;
}

bool SecurePropertyList::update(const std::function<bool(Value::Dictionary&)>& change) {
    return update([&change](Value::Dictionary& latest, const Value::Dictionary*) { return change(latest); });
}

bool SecurePropertyList::update(const std::function<bool(Value::Dictionary&, const Value::Dictionary*)>& change) {
    const std::filesystem::path parent = std::filesystem::path(m_path).parent_path();
    // Made by the walk that refuses links under the home; a failure shows at the flush.
    if (std::string why; !parent.empty()) engine::storage::makeStoreDirectories(parent.string(), why);
    const engine::storage::StoreLock lock(m_path);
    if (!lock.refusal().empty()) {
        // Never saved unlocked: another writer's save could be lost under it.
        engine::storage::reportFailedSave(m_path, "SecurePropertyList: cannot write '" + m_path + "' (" +
                                                      lock.refusal() + "); the contents stay in memory");
        m_problem = lock.refusal();
        return false;
    }
    Value::Dictionary replaced;
    const bool reloaded = reloadIfReplaced(&replaced);
    Value::Dictionary before = m_properties;
    if (!change(m_properties, reloaded ? &replaced : nullptr)) return true;
    if (flush()) return true;
    m_properties = std::move(before);
    return false;
}

void SecurePropertyList::replaceStore(const Value::Dictionary& contents) {
    if (&contents == &m_properties) return;
    m_properties = contents;
}

}  // namespace fw

/*
 * Reads a catalogue of applications from a property list, turns its entries into items for the
 * user's language and device, and keeps the catalogue, pictures, detail files and list of seen
 * games in a cache directory. Slow work goes through State::run, which does it on an operation
 * queue and hands the result back on the main thread. An item asks the library for a file, which
 * comes from the cache, then the optional bundle, then a download, and reports the outcome through
 * its `changed` callback. A library built without a run loop and a clock has no state and gives
 * empty answers.
 */
#include "framework/catalogue/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "engine/images/image.h"
#include "engine/storage/failed_saves.h"
#include "engine/storage/file_io.h"
#include "framework/application_controller.h"
#include "framework/catalogue/library_screens.h"
#include "framework/device_information_addon.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/operation_queue.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/ws/client.h"
#include "framework/ws/http_fetcher.h"
#include "platform/os/system_log.h"

namespace fw::catalogue {
namespace {

namespace plist = engine::plist;

// Not owned. The destructor does not clear it, so whoever installs a library resets this with
// setShared(nullptr) before destroying that library.
Library* s_installed = nullptr;

void log(const std::string& message) { platform::systemLog(("Library: " + message).c_str()); }

// ASCII only and independent of the locale, which suits the identifiers, device names and URL
// schemes compared here. Bytes above 127 pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The length test comes first, so a text shorter than the prefix answers no without a comparison.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// stat follows links, so a link to a regular file counts. A directory, or a path that cannot be
// examined, counts as no file.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Logs why a write was refused.
bool writeAtomic(const std::string& path, const std::string& bytes) {
    int count = 0;
    const int result =
        engine::storage::writeFileAtomic(path.c_str(), bytes.data(), static_cast<int>(bytes.size()), count);
    if (result == engine::storage::kFileOk) return true;
    // A link in the way is named, as the walk names it.
    const std::string link =
        result == engine::storage::kFileAccessDenied ? engine::storage::linkOutOfStoreRoot(path) : std::string();
    // When a link caused the refusal, its description replaces both the path and the result text
    // in the report. The caller only learns that the write failed.
    engine::storage::reportFailedSave(
        path,
        "Library: cannot write " + (link.empty() ? path + " (" + engine::storage::resultText(result) + ")" : link));
    return false;
}

// Calendar seconds of the file's last change; none when it is missing. Opened as
// the times are set, where it lies: only the player's own file counts.
std::optional<double> modificationTime(const std::string& path) {
    // The reason is dropped: each failure ends as "no time known", and checkForUpdatesWithURL then
    // treats the catalogue as missing.
    std::string why;
    const int fd = engine::storage::openInPlaceFile(path, O_RDONLY, 0, why);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!known) return std::nullopt;
    // The nanoseconds become the fraction: 100 seconds and 500000000 nanoseconds give 100.5.
    return static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec * 1e-9;
}

void setModificationTime(const std::string& path, double seconds) {
    timespec times[2];
    // Access and modification time are set alike, in whole seconds, so 100.9 is stored as 100.
    // Reading the time back can therefore give slightly less than was set.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // The times are changed where the file lies: only on the player's own file.
    std::string why;
    // Read-only is enough, because futimens goes by the ownership of the file and not by the mode
    // of the descriptor.
    const int fd = engine::storage::openInPlaceFile(path, O_RDONLY, 0, why);
    if (fd < 0) {
        log("cannot set the time of the cached catalogue: " + why);
        return;
    }
    ::futimens(fd, times);
    ::close(fd);
}

// `what` only names the source in the log. An empty optional means the bytes did not parse; a
// parsed value may still have an unexpected shape, which callers check themselves.
std::optional<plist::Value> parsePlist(const std::string& bytes, const std::string& what) {
    plist::Value value;
    std::string error;
    if (!plist::parse(bytes.data(), bytes.size(), value, error)) {
        log(what + ": " + error);
        return std::nullopt;
    }
    return value;
}

// RGBA rows from the top, from PNG or JPEG bytes; null when neither decodes.
std::shared_ptr<const ui::PanelImage> decodeImage(const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    engine::Image image;
    bool bgra = false;
    // The format is told from the leading bytes and not from a file name, so a web page saved
    // under a picture's name is turned away before a decoder sees it.
    if (bytes.size() >= 8 && std::memcmp(data, "\x89PNG", 4) == 0) {
        if (!image.load_png(data, bytes.size(), true)) return nullptr;
        bgra = true;
    } else if (bytes.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8) {
        if (!image.load_jpg(data, bytes.size(), true, false, false)) return nullptr;
    } else {
        return nullptr;
    }
    const int width = image.getSize().x, height = image.getSize().y;
    // The copy below steps four bytes per pixel in the source, so another pixel size would read
    // past the end of the rows.
    if (width <= 0 || height <= 0 || image.getBitsPerPixel() != 32) return nullptr;
    auto out = std::make_shared<ui::PanelImage>();
    out->width = width;
    out->height = height;
    // Widening to size_t comes before the multiplication. A picture of 30000 by 30000 needs
    // 3600000000 bytes, more than a 32-bit int holds.
    out->rgba.resize(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        // The decoded rows lie bottom first and the panel wants them top first: with a height of
        // 3, output row 0 comes from source row 2.
        const uint8_t* row = image.getRow(height - 1 - y);
        uint8_t* to = out->rgba.data() + size_t(y) * width * 4;
        for (int x = 0; x < width; ++x, row += 4, to += 4) {
            to[0] = bgra ? row[2] : row[0];
            to[1] = row[1];
            to[2] = bgra ? row[0] : row[2];
            // JPEG carries no transparency, so its pixels are made fully opaque. A PNG keeps its
            // own alpha.
            to[3] = bgra ? row[3] : 255;
        }
    }
    return out;
}

std::string trimmedLanguage(std::string tag) {
    // Cuts the encoding and the modifier: "de_DE.UTF-8" becomes "de_DE", and "C.UTF-8" becomes
    // "C", which the next line turns into no language. Without a dot or an at sign, find_first_of
    // gives npos and the whole tag stays.
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") return {};
    return tag;
}

}  // namespace

// The library's working parts; present only with a context.
struct Library::State {
    explicit State(LibraryContext c) : context(std::move(c)) {}

    // Nothing in this struct is locked. The functions passed to run() as `work` capture copies of
    // what they need, and the members are changed in the `deliver` half on the main thread. New
    // work has to keep to that split.
    LibraryContext context;
    std::string cacheDirectory;
    std::unique_ptr<OperationQueue> queue;
    // Bundle identifiers, compared exactly. This differs from the filter list, which ignores case.
    std::vector<std::string> seen;
    // Empty means "count again". It is emptied whenever the catalogue, the filter or the seen list
    // changes, so newContentCount() need not read the catalogue on each call.
    std::optional<unsigned> newContentCount;
    std::vector<std::string> additionalFilter;
    struct Pending {
        std::weak_ptr<Operation> operation;
        // The catalogue's download and the files' downloads: cancelPendingLibraryOperations
        // leaves them running.
        bool runsToItsEnd = false;
    };
    std::vector<Pending> pending;
    // Callers of each file being downloaded: one download serves them all.
    std::map<std::string, std::vector<std::function<void(const std::string&)>>> downloading;
    // The number is not used. What matters is that the library holds the one strong reference, so
    // weak copies expire when the destructor resets it.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
    // The downloads' exchanges, cancelled when the library goes.
    std::shared_ptr<ws::ExchangeCancellation> exchanges = std::make_shared<ws::ExchangeCancellation>();

    const DeviceInformationAddon& device() const {
        return context.device ? *context.device : DeviceInformationAddon::shared();
    }
    // Every fetcher shares `exchanges`, which lets the destructor end all running downloads with
    // one cancel.
    ws::HttpFetcher fetcher() const {
        return ws::HttpFetcher(context.transport ? context.transport : ws::ServiceConfig::shared().transport,
                               exchanges);
    }

    // Runs `work` on the queue and hands its result to `deliver` on the main thread,
    // unless the operation was cancelled by then. With `runsToItsEnd`,
    // cancelPendingLibraryOperations leaves it running.
    template <class T>
    void run(bool runsToItsEnd, std::function<T(const Operation&)> work, std::function<void(T)> deliver) {
        RunLoop* loop = context.runLoop;
        // Finished operations are dropped from the list here, so it does not grow over a long
        // session.
        std::erase_if(pending, [](const Pending& p) { return p.operation.expired(); });
        auto operation = queue->addOperation(
            [loop, work = std::move(work), deliver = std::move(deliver)](const Operation& self) mutable {
                T result = work(self);
                // A first check on the worker spares the main thread a pointless hand-over. The
                // check inside the hand-over is still needed, as a cancel may arrive in between.
                if (self.isCancelled()) return;
                // On the main thread, where cancel is called: a cancelled operation stays silent.
                loop->runOnMainAndWait([&] {
                    // The enclosing lambda refers to the worker's own variables, which relies on
                    // the worker waiting here until the hand-over has run.
                    if (!self.isCancelled()) deliver(std::move(result));
                });
            });
        pending.push_back({operation, runsToItsEnd});
    }
};

// LibraryItem.

LibraryItem::LibraryItem(Library& library, plist::Value::Dictionary data, std::string downloadPrefix)
    : m_library(library), m_data(std::move(data)), m_downloadPrefix(std::move(downloadPrefix)) {
    m_bundleId = stringOf("bundleId");
    m_name = stringOf("name");
    m_targetDevice = stringOf("targetDevice");
    // A missing key and a value that is not a boolean both give the default. An entry without
    // "alwaysShown" is thus listed on every device, and one without "isNew" is not new.
    auto flag = [this](std::string_view key, bool absent) {
        auto found = m_data.find(key);
        if (found == m_data.end()) return absent;
        return found->second.is(plist::Kind::Boolean) ? found->second.asBool() : absent;
    };
    m_isFree = flag("free", false);
    m_isNewIfNotSeen = flag("isNew", false);
    m_isAlwaysShown = flag("alwaysShown", true);
    // A detail file already on disk is found here, and retrieveDetailFile() then has nothing to
    // do.
    m_detailFilePath = m_library.getLocalFilePathForGameFile(detailFileName());
}

std::string LibraryItem::stringOf(std::string_view key) const {
    auto found = m_data.find(key);
    return found != m_data.end() && found->second.is(plist::Kind::String) ? found->second.asString() : std::string();
}

// "universal" satisfies this test and isForiPhone() alike. An unknown or missing device name
// satisfies neither, so such an item depends on its alwaysShown flag.
bool LibraryItem::isForiPad() const {
    return equalsNoCase(m_targetDevice, "ipad") || equalsNoCase(m_targetDevice, "universal");
}

bool LibraryItem::isForiPhone() const {
    return equalsNoCase(m_targetDevice, "iphone") || equalsNoCase(m_targetDevice, "universal");
}

// The seen list is asked each time and not copied into the item, so marking one item as seen also
// changes other items with the same bundle identifier.
bool LibraryItem::isNew() const { return m_isNewIfNotSeen && !m_library.haveSeenGame(*this); }

// Works one way only: false records the game as seen, while true does nothing, since a seen game
// is not forgotten.
void LibraryItem::setIsNew(bool isNew) {
    if (!isNew) m_library.setHaveSeenGame(*this);
}

void LibraryItem::announce() {
    if (changed) {
        // A copy is called, so the callback may replace or clear `changed` while it runs.
        auto call = changed;
        call(*this);
    }
}

// Runs in two passes. The first has no path and asks for the file; listImagePathRetrieved() stores
// the path and calls this again, and the second pass decodes the picture. listImageLoaded() ends
// the sequence with the picture or a failure.
void LibraryItem::retrieveListImage() {
    if (m_listImage || m_listImageFailed || m_listImageLoading) return;
    std::weak_ptr<LibraryItem> weak = weak_from_this();
    // Set before the request, because requestGameFile() may call back before it returns when the
    // file is local or refused. Set afterwards, the flag would overwrite the callback's reset and
    // block later attempts.
    m_listImageLoading = true;
    if (!m_listImagePath.empty()) {
        m_library.loadImageAsync(m_listImagePath, [weak](std::shared_ptr<const ui::PanelImage> image) {
            if (auto item = weak.lock()) item->listImageLoaded(std::move(image));
        });
        return;
    }
    requestFile(imageName(), kMaxImageBytes, &LibraryItem::listImagePathRetrieved);
}

void LibraryItem::requestFile(const std::string& name, size_t maxBytes,
                              void (LibraryItem::*retrieved)(const std::string&)) {
    // The item may be dropped from its list while the download runs. The weak pointer lets the
    // answer then fall away without keeping the item alive.
    std::weak_ptr<LibraryItem> weak = weak_from_this();
    m_library.requestGameFile(name, joinDownloadUrl(m_downloadPrefix, name), maxBytes,
                              [weak, retrieved](const std::string& path) {
                                  if (auto item = weak.lock()) (item.get()->*retrieved)(path);
                              });
}

void LibraryItem::listImagePathRetrieved(const std::string& path) {
    // Must be cleared before retrieveListImage() is called again below, whose first test would
    // otherwise return at once.
    m_listImageLoading = false;
    if (path.empty()) {
        m_listImageFailed = true;
        announce();
        return;
    }
    m_listImagePath = path;
    retrieveListImage();
}

void LibraryItem::listImageLoaded(std::shared_ptr<const ui::PanelImage> image) {
    m_listImageLoading = false;
    // A cut or damaged picture in the cache would show as failed for good: it is
    // deleted and fetched again, once.
    if (!image && !m_listImageRefetched && m_library.dropUndecodableCachedFile(m_listImagePath)) {
        // The flag limits this to one new download per item. Without it, a file that is damaged at
        // its source would be fetched and deleted endlessly.
        m_listImageRefetched = true;
        m_listImagePath.clear();
        retrieveListImage();
        return;
    }
    if (image)
        m_listImage = std::move(image);
    else
        m_listImageFailed = true;
    announce();
}

// Unlike the list image, a failed detail file may be asked for again: the failure mark is cleared
// and the request repeated. Both flags are set before the request, which may answer at once.
void LibraryItem::retrieveDetailFile() {
    if (!m_detailFilePath.empty() || m_detailFileLoading) return;
    m_detailFileFailed = false;
    m_detailFileLoading = true;
    requestFile(detailFileName(), kMaxDetailBytes, &LibraryItem::fileDetailPathRetrieved);
}

void LibraryItem::fileDetailPathRetrieved(const std::string& path) {
    m_detailFileLoading = false;
    m_detailFilePath = path;
    m_detailFileFailed = path.empty();
    announce();
}

// Library.

Library::Library() = default;

Library::Library(LibraryContext context) {
    // Without a run loop no result could be handed over, and without a clock the age of the cache
    // is unknown. The state then stays null, and the public methods test for that first.
    if (!context.runLoop || !context.clock) {
        log("no run loop or clock: the catalogue answers as a missing service");
        return;
    }
    m_state = std::make_unique<State>(std::move(context));
    State& s = *m_state;
    s.queue = std::make_unique<OperationQueue>(s.device().devicePerformance() <= 9 ? 1 : 0);
    s.cacheDirectory = s.context.cachesDirectory + "/" + kCacheDirectoryName;
    // The cache's writes are refused where a link leads out of the home; nothing is
    // made there either.
    if (std::string link = engine::storage::linkOutOfStoreRoot(s.cacheDirectory); !link.empty()) {
        log("the cache is not written (" + link + ")");
    } else {
        std::string why;
        if (engine::storage::makeStoreDirectories(s.cacheDirectory, why) != engine::storage::kFileOk)
            engine::storage::reportFailedSave(
                s.cacheDirectory, "Library: cannot make the cache directory " + s.cacheDirectory + ": " + why);
    }
    const std::string seenPath = s.cacheDirectory + "/" + kGamesSeenFileName;
    const engine::storage::StoreFile seenFile = engine::storage::readStoreFile(seenPath, kMaxCatalogueBytes);
    if (seenFile.state == engine::storage::StoreFile::Read || seenFile.state == engine::storage::StoreFile::Empty) {
        std::optional<plist::Value> seen =
            parsePlist(std::string(seenFile.bytes.begin(), seenFile.bytes.end()), seenPath);
        // The list is taken whole or not at all: three strings and one number leave an empty list,
        // not three identifiers.
        bool good = seen && seen->is(plist::Kind::Array);
        if (good) {
            for (const plist::Value& id : seen->asArray()) {
                if (id.is(plist::Kind::String))
                    s.seen.push_back(id.asString());
                else
                    good = false;
            }
        }
        if (!good) {
            s.seen.clear();
            log(seenPath + " is not an array of strings; starting an empty seen list");
        }
    } else if (seenFile.state != engine::storage::StoreFile::Missing) {
        log(seenFile.why + "; starting an empty seen list");
    }
    // The library's opening pauses the game and its closing resumes it, through the controller.
    // The destructor takes both registrations back.
    if (s.context.controller) {
        s.context.controller->registerNotificationForGamePause(kOpenedNotification);
        s.context.controller->registerNotificationForGameResume(kClosedNotification);
    }
}

Library::~Library() {
    if (!m_state) return;
    // Goes first, so holders of a lifetime() copy see the library as gone while the loop below
    // still runs main-thread hand-overs.
    m_state->lifetime.reset();
    // A download stalled on the network ends now rather than at its time-out.
    m_state->exchanges->cancel();
    // Cancelled operations hand nothing over, but one may already wait on the main
    // thread (this one): answer those hand-overs, which find no caller, until the
    // queue is empty.
    m_state->downloading.clear();
    m_state->queue->cancelAll();
    RunLoop* loop = m_state->context.runLoop;
    // A worker may be blocked in its hand-over to this very thread, so simply waiting for the
    // queue would deadlock. Each round answers the waiting hand-overs, then waits up to 0.01
    // seconds for more.
    while (m_state->queue->operationCount() > 0) {
        if (loop && loop->isMainThread() && !loop->isShutDown()) {
            loop->performHandoffs();
            loop->waitForHandoffs(0.01);
        } else {
            // Off the main thread, or with the loop shut down, this thread cannot answer
            // hand-overs and only polls until the queue is empty.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    m_state->queue.reset();
    if (m_state->context.controller) {
        m_state->context.controller->unregisterNotificationForGamePause(kOpenedNotification);
        m_state->context.controller->unregisterNotificationForGameResume(kClosedNotification);
    }
}

Library& Library::sharedLibrary() {
    // The fallback has no state, so callers get a valid reference and empty answers even before a
    // library is installed.
    static Library own;
    return s_installed ? *s_installed : own;
}

void Library::setShared(Library* library) { s_installed = library; }

void Library::checkForUpdates() {
    if (!m_state) return;
    // The first character of the path is dropped, as joinDownloadUrl puts the slash in itself.
    // With a base that is not https the address comes out empty, but the call still copies the
    // bundled catalogue into the cache before it is refused.
    checkForUpdatesWithURL(joinDownloadUrl(m_state->context.baseUrl, std::string(kCataloguePath).substr(1)));
}

// True means that a download was started, not that it succeeded; success is announced by
// kNewContentNotification. The checks run from the age of the cache to the device and its
// connection, then the address.
bool Library::checkForUpdatesWithURL(const std::string& url) {
    if (!m_state) return false;
    State& s = *m_state;
    const std::string path = libraryPlistCachePath();
    if (const std::optional<double> changed = modificationTime(path)) {
        // A file dated after the clock would have a negative age. It counts as age 0, as if just
        // written.
        const double age = std::max(0.0, s.context.clock->wall() - *changed);
        if (age < kUpdateInterval) return false;
    } else {
        // The bundle's catalogue until a download arrives; its old date leaves the gate open.
        const std::string bundled = s.context.requiredBundle + "/QuorvaneLibrary.plist";
        if (std::optional<std::string> bytes = engine::storage::readSmallStoreFile(bundled, kMaxCatalogueBytes);
            bytes && writeAtomic(path, *bytes))
            setModificationTime(path, 0);
    }
    // Both must hold to stop the download: a device rated 9 or lower, and a connection other than
    // Wi-Fi. A faster device downloads over any connection.
    if (s.device().devicePerformance() <= 9 && s.device().deviceConnectivity() != DeviceInformationAddon::kWiFi)
        return false;
    if (!startsWithNoCase(url, "https://")) {
        log("the catalogue's address is not https; not downloading it");
        return false;
    }
    const ws::HttpFetcher fetcher = s.fetcher();
    s.run<std::optional<std::string>>(
        true,
        [fetcher, url](const Operation&) -> std::optional<std::string> {
            // The same limit applies when the cached file is read back, so a catalogue accepted
            // here is not too large for libraryPlist().
            Result<ws::HttpResponse> answer = fetcher.get(url, kMaxCatalogueBytes);
            if (!answer) {
                log("the catalogue download failed: " + answer.error().message);
                return std::nullopt;
            }
            if (answer.value().status != 200) {
                log("the catalogue download answered status " + std::to_string(answer.value().status));
                return std::nullopt;
            }
            // Only a catalogue replaces the cached one: a portal's page or a cut file does not.
            plist::Value value;
            std::string error;
            const std::string& body = answer.value().body;
            if (!plist::parse(body.data(), body.size(), value, error) || !isCatalogue(value)) {
                log("the downloaded catalogue is not a catalogue" + (error.empty() ? "" : ": " + error));
                return std::nullopt;
            }
            return std::move(answer.value().body);
        },
        [this, path](std::optional<std::string> bytes) {
            bool arrived = false;
            if (bytes) {
                arrived = writeAtomic(path, *bytes);
                // Stamped from the library's own clock and not left to the file system, because
                // the age check compares against that clock.
                if (arrived) setModificationTime(path, m_state->context.clock->wall());
            }
            onCheckForUpdatesFinished(arrived);
        });
    return true;
}

void Library::onCheckForUpdatesFinished(bool arrived) {
    if (!arrived) return;
    // Emptied before the notification is posted, so a listener that asks for the count gets one
    // from the new catalogue.
    m_state->newContentCount.reset();
    if (m_state->context.notifications) m_state->context.notifications->post(kNewContentNotification, this);
}

std::string Library::libraryPlistCachePath() const {
    return m_state ? m_state->cacheDirectory + "/" + kCatalogueFileName : std::string();
}

const std::string& Library::cacheDirectory() const {
    static const std::string none;
    return m_state ? m_state->cacheDirectory : none;
}

// The first file that can be read and parsed wins, so a damaged cached catalogue falls back to the
// one in the bundle. The file is read again on each call, and its shape is left to
// catalogueLanguages() and catalogueEntries() to check.
plist::Value Library::libraryPlist() const {
    if (!m_state) return {};
    const std::string candidates[] = {libraryPlistCachePath(),
                                      m_state->context.requiredBundle + "/QuorvaneLibrary.plist"};
    for (const std::string& path : candidates)
        if (std::optional<std::string> bytes = engine::storage::readSmallStoreFile(path, kMaxCatalogueBytes))
            if (std::optional<plist::Value> value = parsePlist(*bytes, path)) return std::move(*value);
    return {};
}

std::vector<LibraryItemPtr> Library::getLocalizedLibraryItems() {
    std::vector<LibraryItemPtr> items;
    if (!m_state) return items;
    const plist::Value catalogue = libraryPlist();
    const std::vector<std::string>& preferred = m_state->context.languages;
    // Languages given in the context replace those of the environment entirely; the two lists are
    // not merged.
    const std::string language =
        pickLanguage(catalogueLanguages(catalogue), preferred.empty() ? userLanguages() : preferred);
    CatalogueEntries entries = catalogueEntries(catalogue, language);
    const bool tablet = isTablet();
    for (plist::Value::Dictionary& data : entries.items) {
        auto item = std::make_shared<LibraryItem>(*this, std::move(data), entries.downloadPrefix);
        if (shouldBundleIdBeFiltered(item->bundleId())) continue;
        if (isListedOnDevice(*item, tablet)) items.push_back(std::move(item));
    }
    return items;
}

bool Library::shouldBundleIdBeFiltered(std::string_view bundleId) const {
    if (!m_state) return false;
    // The running application is not offered to its own user.
    if (equalsNoCase(bundleId, m_state->context.runningBundleId)) return true;
    return std::any_of(m_state->additionalFilter.begin(), m_state->additionalFilter.end(),
                       [&](const std::string& id) { return equalsNoCase(bundleId, id); });
}

void Library::setAdditionalBundleIdsToFilter(std::vector<std::string> ids) {
    if (!m_state) return;
    m_state->additionalFilter = std::move(ids);
    m_state->newContentCount.reset();
}

unsigned Library::newContentCount() {
    if (!m_state) return 0;
    if (!m_state->newContentCount) {
        unsigned count = 0;
        // This reads the catalogue and builds every item, which is why the result is kept. Of five
        // listed items, two marked new and not yet seen give 2.
        for (const LibraryItemPtr& item : getLocalizedLibraryItems()) count += item->isNew() ? 1 : 0;
        m_state->newContentCount = count;
    }
    return *m_state->newContentCount;
}

bool Library::haveSeenGame(const LibraryItem& item) const {
    return m_state && std::find(m_state->seen.begin(), m_state->seen.end(), item.bundleId()) != m_state->seen.end();
}

void Library::setHaveSeenGame(const LibraryItem& item) {
    // The test keeps an identifier from being added twice and keeps the count when nothing
    // changed. The list changes in memory only; flushGamesSeen() writes it to disk.
    if (!m_state || haveSeenGame(item)) return;
    m_state->seen.push_back(item.bundleId());
    m_state->newContentCount.reset();
}

void Library::flushGamesSeen() {
    if (!m_state) return;
    plist::Value::Array ids;
    for (const std::string& id : m_state->seen) ids.push_back(plist::Value::string(id));
    const std::string path = m_state->cacheDirectory + "/" + kGamesSeenFileName;
    // The whole list is replaced in one write. If that fails, writeAtomic reports it and the list
    // in memory stays, so a later flush can still store it.
    writeAtomic(path, plist::write(plist::Value::array(std::move(ids))));
    m_state->newContentCount.reset();
}

std::string Library::getLocalFilePathForGameFile(const std::string& fileName) const {
    // The name comes from the catalogue. The check runs before any path is built, so a name with a
    // slash or a leading dot cannot point outside the directory.
    if (!m_state || !isSafeCacheFileName(fileName)) return {};
    const std::string cached = m_state->cacheDirectory + "/" + fileName;
    // The cache comes before the bundle, so a downloaded file takes precedence over the one
    // shipped with the application.
    if (isRegularFile(cached)) return cached;
    if (!m_state->context.optionalBundle.empty()) {
        const std::string bundled = m_state->context.optionalBundle + "/games/" + fileName;
        if (isRegularFile(bundled)) return bundled;
    }
    return {};
}

void Library::requestGameFile(const std::string& fileName, const std::string& urlIfMissing, size_t maxBytes,
                              std::function<void(const std::string& path)> done) {
    // `done` gets an empty path on failure. It is called before this method returns when the
    // answer is known at once, and otherwise later on the main thread. After
    // cancelPendingLibraryOperations it is not called at all.
    if (!m_state) return done({});
    if (!isSafeCacheFileName(fileName)) {
        // The name is cut to 200 bytes for the log. The cut may split a character, hence the pass
        // through validUtf8.
        if (!fileName.empty()) log("refusing the file name \"" + plist::validUtf8(fileName.substr(0, 200)) + "\"");
        return done({});
    }
    if (std::string local = getLocalFilePathForGameFile(fileName); !local.empty()) return done(local);
    if (urlIfMissing.empty()) {
        log("no https address for " + fileName + "; not downloading it");
        return done({});
    }
    auto waiting = m_state->downloading.find(fileName);
    // An entry means a download is running, even when a cancel has emptied its list of callers.
    // The address and the size limit of the first request stay in force for those who join.
    if (waiting != m_state->downloading.end()) return waiting->second.push_back(std::move(done));
    m_state->downloading[fileName].push_back(std::move(done));
    const std::string destination = m_state->cacheDirectory + "/" + fileName;
    // The limit doubles as the mark of a picture: a caller that passes kMaxImageBytes has its
    // download refused unless it decodes.
    const bool image = maxBytes == kMaxImageBytes;
    const ws::HttpFetcher fetcher = m_state->fetcher();
    m_state->run<std::string>(
        // Left running by a cancel, which drops only its callers: its entry stays
        // until it ends, so a request made meanwhile waits for this download rather
        // than starting a second one that writes the same file.
        true,
        [fetcher, urlIfMissing, maxBytes, destination, image](const Operation&) -> std::string {
            Result<ws::HttpResponse> answer = fetcher.get(urlIfMissing, maxBytes);
            if (!answer || answer.value().status != 200 || answer.value().body.empty()) {
                log("the download of " + destination + " failed");
                return {};
            }
            // The cached copy stays unless the new one is a picture the decoders take.
            if (image && !decodeImage(answer.value().body)) {
                log("the download for " + destination + " is not a PNG or JPEG picture");
                return {};
            }
            if (!writeAtomic(destination, answer.value().body)) return {};
            return destination;
        },
        [this, fileName](std::string path) {
            // The entry is taken out of the map before the callers run. One that asks for the same
            // file again then starts afresh and does not append to the list being walked.
            auto callers = m_state->downloading.extract(fileName);
            if (callers.empty()) return;
            for (auto& caller : callers.mapped()) caller(path);
        });
}

void Library::loadImageAsync(const std::string& path, std::function<void(std::shared_ptr<const ui::PanelImage>)> done) {
    if (!m_state) return done(nullptr);
    // Passed as cancellable: after a cancel `done` is not called. A file that cannot be read or
    // decoded gives null.
    m_state->run<std::shared_ptr<const ui::PanelImage>>(
        false,
        [path](const Operation&) -> std::shared_ptr<const ui::PanelImage> {
            std::optional<std::string> bytes = engine::storage::readSmallStoreFile(path, kMaxImageBytes);
            std::shared_ptr<const ui::PanelImage> image = bytes ? decodeImage(*bytes) : nullptr;
            if (!image) log(path + " is not a PNG or JPEG picture within the limits");
            return image;
        },
        std::move(done));
}

void Library::cancelPendingLibraryOperations() {
    if (!m_state) return;
    for (const State::Pending& pending : m_state->pending)
        if (!pending.runsToItsEnd)
            if (std::shared_ptr<Operation> operation = pending.operation.lock()) operation->cancel();
    // Downloads still running stay listed, while cancelled loads and finished operations go.
    std::erase_if(m_state->pending, [](const State::Pending& p) { return !p.runsToItsEnd || p.operation.expired(); });
    // The downloads' callers are dropped; each entry stays until its download ends.
    for (auto& [fileName, callers] : m_state->downloading) callers.clear();
}

bool Library::dropUndecodableCachedFile(const std::string& path) {
    // Only files in the cache may be deleted, not those of a bundle. The slash after the directory
    // matters: without it a neighbour whose name merely begins the same way would match.
    if (!m_state || path.rfind(m_state->cacheDirectory + "/", 0) != 0) return false;
    // A file that is already gone counts as deleted, since the caller only needs the way clear for
    // a new download.
    if (std::string why;
        engine::storage::removeStoreFile(path, &why) != engine::storage::kFileOk && why != std::strerror(ENOENT)) {
        log("cannot delete " + path + ", which does not decode: " + why);
        return false;
    }
    log(path + " does not decode; deleted, to be fetched again");
    return true;
}

// This may stay above zero after cancelPendingLibraryOperations, which leaves downloads running.
size_t Library::pendingOperationCount() const { return m_state ? m_state->queue->operationCount() : 0; }

ui::Presenter* Library::presenter() const { return m_state ? m_state->context.presenter : nullptr; }
UrlOpener* Library::urlOpener() const { return m_state ? m_state->context.urlOpener : nullptr; }
NotificationCenter* Library::notifications() const { return m_state ? m_state->context.notifications : nullptr; }
bool Library::isTablet() const { return m_state && m_state->device().is_iPad(); }
float Library::screenWidth() const { return m_state ? m_state->device().screenInfo().width : 0; }

std::shared_ptr<const ui::PanelImage> Library::bundleImage(const std::string& name) const {
    if (!m_state) return nullptr;
    // Reads and decodes on the calling thread and keeps nothing, so a caller that draws the
    // picture repeatedly should hold on to it.
    std::optional<std::string> bytes =
        engine::storage::readSmallStoreFile(m_state->context.requiredBundle + "/img/" + name + ".png", kMaxImageBytes);
    return bytes ? decodeImage(*bytes) : nullptr;
}

const LibraryContext* Library::context() const { return m_state ? &m_state->context : nullptr; }

std::weak_ptr<void> Library::lifetime() const {
    // For a library without state the pointer is expired from the start, so work guarded by it
    // does not run.
    return m_state ? std::weak_ptr<void>(m_state->lifetime) : std::weak_ptr<void>();
}

// Pure pieces.

std::string pickLanguage(const std::vector<std::string>& offered, const std::vector<std::string>& preferred) {
    // The user's order decides, and each tag is tried whole and then by its language alone. With
    // "en", "de" and "pt_BR" offered and "de_AT", "pt_BR" preferred, "de_AT" has no exact match
    // but "de" does, so "de" wins before "pt_BR" is looked at.
    for (const std::string& tag : preferred) {
        if (tag.empty()) continue;
        for (const std::string& key : offered)
            if (key == tag) return key;
        const std::string language = tag.substr(0, tag.find_first_of("_-"));
        for (const std::string& key : offered)
            if (key == language) return key;
    }
    // Returned even when the catalogue does not offer it; catalogueEntries() then finds no entry
    // and the list is empty.
    return "en";
}

std::vector<std::string> userLanguages() {
    std::vector<std::string> languages;
    // LANGUAGE is a list separated by colons and comes first. With "de_DE:fr" there and LANG set
    // to "en_US.UTF-8", the result is "de_DE", "fr", "en_US". Empty pieces are skipped.
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            if (std::string tag = trimmedLanguage(std::string(rest.substr(0, colon))); !tag.empty())
                languages.push_back(std::move(tag));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value && *value) {
            if (std::string tag = trimmedLanguage(value); !tag.empty()) languages.push_back(std::move(tag));
            // The first variable that is set ends the search, even if it names no language: LC_ALL
            // set to "C" hides LANG.
            break;
        }
    return languages;
}

bool isSafeCacheFileName(std::string_view name) {
    // The leading dot rules out "." and ".." as well as hidden files; the character test below
    // leaves no room for a path separator.
    if (name.empty() || name.size() > 128 || name[0] == '.') return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    // The cache's own files, and the temporaries atomic writes make beside them.
    if (name == kCatalogueFileName || name == kGamesSeenFileName) return false;
    if (name.size() >= 4 && name.substr(name.size() - 4) == ".tmp") return false;
    return true;
}

std::string joinDownloadUrl(std::string_view prefix, std::string_view name) {
    if (!startsWithNoCase(prefix, "https://") || prefix.size() <= 8) return {};
    while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    // Slashes at the seam were stripped above, so a prefix ending in "/files//" and the name
    // "/a.png" meet as "/files/a.png".
    return std::string(prefix) + "/" + std::string(name);
}

// Checks the outer shape only: a dictionary whose "items" is a dictionary keyed by language. The
// entries inside are checked one by one in catalogueEntries().
bool isCatalogue(const plist::Value& data) {
    if (!data.is(plist::Kind::Dictionary)) return false;
    auto items = data.asDictionary().find("items");
    return items != data.asDictionary().end() && items->second.is(plist::Kind::Dictionary);
}

std::vector<std::string> catalogueLanguages(const plist::Value& catalogue) {
    std::vector<std::string> languages;
    if (!isCatalogue(catalogue)) return languages;
    for (const auto& [key, value] : catalogue.asDictionary().find("items")->second.asDictionary())
        if (value.is(plist::Kind::Dictionary)) languages.push_back(key);
    return languages;
}

CatalogueEntries catalogueEntries(const plist::Value& catalogue, const std::string& language) {
    CatalogueEntries entries;
    if (!isCatalogue(catalogue)) return entries;
    // The key "items" occurs at two levels: here it maps languages to their entries, and inside
    // one language it is the array of applications.
    const plist::Value::Dictionary& languages = catalogue.asDictionary().find("items")->second.asDictionary();
    auto found = languages.find(language);
    if (found == languages.end() || !found->second.is(plist::Kind::Dictionary)) return entries;
    const plist::Value::Dictionary& entry = found->second.asDictionary();
    // Without a prefix the items are still listed, but their files can come only from the cache or
    // the optional bundle, because joinDownloadUrl then gives no address.
    if (auto prefix = entry.find("downloadURLPrefix"); prefix != entry.end() && prefix->second.is(plist::Kind::String))
        entries.downloadPrefix = prefix->second.asString();
    auto items = entry.find("items");
    if (items == entry.end() || !items->second.is(plist::Kind::Array)) return entries;
    for (const plist::Value& item : items->second.asArray()) {
        if (!item.is(plist::Kind::Dictionary)) continue;
        const plist::Value::Dictionary& data = item.asDictionary();
        auto id = data.find("bundleId");
        auto name = data.find("name");
        // A bad entry is skipped alone: of five entries, one without a name leaves four. Items can
        // therefore count on a "bundleId" and a "name" that are strings, though possibly empty
        // ones.
        if (id == data.end() || !id->second.is(plist::Kind::String) || name == data.end() ||
            !name->second.is(plist::Kind::String))
            continue;
        entries.items.push_back(data);
    }
    return entries;
}

bool isListedOnDevice(const LibraryItem& item, bool tablet) {
    // An "ipad" item that is not always shown appears on a tablet and not on a phone; a
    // "universal" one appears on both.
    return item.isAlwaysShown() || (item.isForiPad() && tablet) || (item.isForiPhone() && !tablet);
}

}  // namespace fw::catalogue

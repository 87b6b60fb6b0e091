#pragma once
// The catalogue of the maker's other games: one process-wide model that the
// start-up asks to look for updates and that presents the catalogue's screens,
// modally on phones and in a popover on tablets. A library made without a context
// answers as a platform without the catalogue service: nothing is fetched and
// nothing is shown (and the test fakes derive from it so).
//
// A library with its context keeps the catalogue, a property list, cached in the
// directory "QuorvaneLibrary" of the caches directory as "latest.plist", refreshed
// from the content host at most once every kUpdateInterval seconds (the file's
// modification time against the shell clock's calendar time). Its root "items"
// maps a language ("en", "de") to that language's catalogue: "downloadURLPrefix"
// (https) and "items", an array of item dictionaries in display order (see
// LibraryItem). List images and detail files are downloaded on demand into the
// same directory under their own names; a name that is not a plain base name, or
// one of the cache's own files, is refused. The games the player has seen are kept
// in "games_seen.plist".
//
// Downloads and image decodes run on the library's operation queue; their results
// reach the main thread through RunLoop::runOnMainAndWait. An operation cancelled
// on the main thread never calls back; the library's end cancels its downloads'
// exchanges too, so it never waits for the network. Everything else is main-thread
// only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plist/plist.h"
#include "framework/ui/geometry.h"
#include "framework/ui/presenter.h"

namespace fw {
class BaseApplicationController;
class DeviceInformationAddon;
class NotificationCenter;
class RunLoop;
class ShellClock;
class UrlOpener;
namespace ws {
class HttpTransport;
}
}  // namespace fw

namespace fw::catalogue {

class Library;

// Notifications, posted with the library as the object.
inline constexpr const char* kNewContentNotification = "QuorvaneLibraryNewContentNotification";
inline constexpr const char* kOpenedNotification = "QuorvaneLibraryOpenedNotification";
inline constexpr const char* kClosedNotification = "QuorvaneLibraryClosedNotification";
inline constexpr const char* kGameSelectedNotification = "QuorvaneLibraryGameSelectedNotification";
inline constexpr const char* kAppStoreButtonClickedNotification = "QuorvaneLibraryAppStoreButtonClickedNotification";

// The catalogue file's path on the content host.
inline constexpr const char* kCataloguePath = "/quorvanelibrary2/latest.plist";
inline constexpr const char* kCacheDirectoryName = "QuorvaneLibrary";
inline constexpr const char* kCatalogueFileName = "latest.plist";
inline constexpr const char* kGamesSeenFileName = "games_seen.plist";

// Caps of what is read from the network or the cache.
inline constexpr size_t kMaxCatalogueBytes = size_t(1) << 20;
inline constexpr size_t kMaxImageBytes = size_t(2) << 20;
inline constexpr size_t kMaxDetailBytes = size_t(1) << 20;

// One game of the catalogue: the item dictionary's keys
//   "bundleId", "name", "analyticsName", "imageName", "detailFileName",
//   "appStoreURL" (strings; absent or not a string: empty),
//   "targetDevice" ("ipad", "iphone" or "universal", any case; absent: no device),
//   "alwaysShown" (YES unless a boolean NO), "isNew" and "free" (NO unless a boolean YES).
// Its list image and detail file arrive later; `changed` hears of each arrival.
class LibraryItem : public std::enable_shared_from_this<LibraryItem> {
public:
    LibraryItem(Library& library, engine::plist::Value::Dictionary data, std::string downloadPrefix);

    const std::string& bundleId() const { return m_bundleId; }
    const std::string& name() const { return m_name; }
    std::string analyticsName() const { return stringOf("analyticsName"); }
    std::string appStoreURL() const { return stringOf("appStoreURL"); }
    std::string imageName() const { return stringOf("imageName"); }
    std::string detailFileName() const { return stringOf("detailFileName"); }
    const std::string& downloadPrefix() const { return m_downloadPrefix; }

    bool isFree() const { return m_isFree; }
    bool isAlwaysShown() const { return m_isAlwaysShown; }
    bool isForiPad() const;
    bool isForiPhone() const;
    // "isNew" was YES and the player has not seen the game.
    bool isNew() const;
    // NO marks the game seen; YES does nothing.
    void setIsNew(bool isNew);

    // The list image: null until loaded; `listImageFailed` once it cannot come.
    const std::shared_ptr<const ui::PanelImage>& listImage() const { return m_listImage; }
    bool listImageFailed() const { return m_listImageFailed; }
    const std::string& listImagePath() const { return m_listImagePath; }
    // Local path of the detail file; empty until known. `detailFileFailed` once it cannot come.
    const std::string& detailFilePath() const { return m_detailFilePath; }
    bool detailFileFailed() const { return m_detailFileFailed; }

    // Asks for the list image: loaded from the cache, else downloaded first.
    void retrieveListImage();
    void retrieveDetailFile();

    // Told on the main thread after the image or the detail path changed.
    std::function<void(LibraryItem&)> changed;

private:
    std::string stringOf(std::string_view key) const;
    // The cache's file `name`, downloaded when missing; `retrieved` gets its path or empty.
    void requestFile(const std::string& name, size_t maxBytes, void (LibraryItem::*retrieved)(const std::string&));
    void listImagePathRetrieved(const std::string& path);
    void listImageLoaded(std::shared_ptr<const ui::PanelImage> image);
    void fileDetailPathRetrieved(const std::string& path);
    void announce();

    Library& m_library;
    engine::plist::Value::Dictionary m_data;
    std::string m_downloadPrefix;
    std::string m_bundleId;
    std::string m_name;
    std::shared_ptr<const ui::PanelImage> m_listImage;
    std::string m_listImagePath;
    std::string m_detailFilePath;
    std::string m_targetDevice;
    bool m_listImageFailed = false;
    bool m_listImageLoading = false;
    // The cached picture did not decode and was fetched again.
    bool m_listImageRefetched = false;
    bool m_detailFileFailed = false;
    bool m_detailFileLoading = false;
    bool m_isFree = false;
    bool m_isNewIfNotSeen = false;
    bool m_isAlwaysShown = true;
};

using LibraryItemPtr = std::shared_ptr<LibraryItem>;

// What a working library runs on; everything named must outlive it. Without a run
// loop or a clock the library answers as the missing service.
struct LibraryContext {
    RunLoop* runLoop = nullptr;
    NotificationCenter* notifications = nullptr;
    const ShellClock* clock = nullptr;
    ui::Presenter* presenter = nullptr;
    UrlOpener* urlOpener = nullptr;
    // Registers the opened and closed notifications as the game's pause and resume; may be null.
    BaseApplicationController* controller = nullptr;
    // Null: DeviceInformationAddon::shared().
    const DeviceInformationAddon* device = nullptr;
    // Null: the services' configured transport.
    std::shared_ptr<ws::HttpTransport> transport;
    // The resource bundles' directories ("img", "games", "Contents/QuorvaneLibrary.plist");
    // `optionalBundle` may be empty.
    std::string requiredBundle;
    std::string optionalBundle;
    // The cache directory's parent.
    std::string cachesDirectory;
    // The running game's identifier, never listed.
    std::string runningBundleId;
    // The content host, "https://host[:port]"; checkForUpdates fetches kCataloguePath there.
    std::string baseUrl;
    // The player's languages, best first; empty: userLanguages().
    std::vector<std::string> languages;
};

class Library {
public:
    // The missing service: nothing is fetched or shown.
    Library();
    explicit Library(LibraryContext context);
    virtual ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The process's catalogue: the one installed with setShared, else its own.
    static Library& sharedLibrary();
    // Installs `library` (not owned) as the shared one; null restores the process's own.
    static void setShared(Library* library);

    static constexpr double kUpdateInterval = 86400;

    virtual void checkForUpdates();
    // `type`: which list the screen opens with (1: every game).
    virtual void presentModally(int type, bool animated);
    // `arrows`: a mask of ui::ArrowDirection; a zero `size` keeps the popover's own.
    virtual void presentInPopover(const ui::Rect& rect, unsigned arrows, const ui::Size& size, bool animated);

    bool hasService() const { return m_state != nullptr; }

    // The daily refresh from `url` (https). False when the gate or the device kept it
    // from downloading; true when a download was queued.
    bool checkForUpdatesWithURL(const std::string& url);
    std::string libraryPlistCachePath() const;
    const std::string& cacheDirectory() const;
    // The cached catalogue, else the required bundle's default, else an empty dictionary.
    engine::plist::Value libraryPlist() const;
    std::vector<LibraryItemPtr> getLocalizedLibraryItems();
    bool shouldBundleIdBeFiltered(std::string_view bundleId) const;
    void setAdditionalBundleIdsToFilter(std::vector<std::string> ids);
    unsigned newContentCount();

    bool haveSeenGame(const LibraryItem& item) const;
    void setHaveSeenGame(const LibraryItem& item);
    void flushGamesSeen();

    // The cache's file, else the optional bundle's "games" file, else empty.
    std::string getLocalFilePathForGameFile(const std::string& fileName) const;
    // `done` gets the local path, or empty on failure: at once when the file is at
    // hand or cannot be fetched, else on the main thread after the download.
    void requestGameFile(const std::string& fileName, const std::string& urlIfMissing, size_t maxBytes,
                         std::function<void(const std::string& path)> done);
    // Decodes the PNG or JPEG at `path` on the queue; `done` gets null on failure.
    void loadImageAsync(const std::string& path, std::function<void(std::shared_ptr<const ui::PanelImage>)> done);
    // Cancels every queued or running operation but the downloads (the catalogue's
    // and the files', which end on their own); the callers waiting for a file are
    // dropped, and a request made later waits for the file's download still running.
    void cancelPendingLibraryOperations();
    // Deletes `path` when it is a file of the cache (one that did not decode), so
    // that the next request fetches it again; false for any other path.
    bool dropUndecodableCachedFile(const std::string& path);
    // Operations queued or running.
    size_t pendingOperationCount() const;

    // The screens' services (null without a context).
    ui::Presenter* presenter() const;
    UrlOpener* urlOpener() const;
    NotificationCenter* notifications() const;
    // Whether the device is a tablet; the screen's width in points.
    bool isTablet() const;
    float screenWidth() const;
    // The required bundle's "img/<name>.png" decoded, or null.
    std::shared_ptr<const ui::PanelImage> bundleImage(const std::string& name) const;

    // The context (null without one).
    const LibraryContext* context() const;
    // Expires when the library goes: screens that outlive it check it.
    std::weak_ptr<void> lifetime() const;

private:
    struct State;
    void onCheckForUpdatesFinished(bool arrived);
    void present(ui::Panel::Placement placement, const ui::Rect& anchor, unsigned arrows, const ui::Size& size);

    std::unique_ptr<State> m_state;
};

// Pure pieces, for the tests and the fuzz target.

// The language of the catalogue: the first of `preferred` (best first; "de_DE"
// matches "de_DE", then "de") found among `offered`; else "en".
std::string pickLanguage(const std::vector<std::string>& offered, const std::vector<std::string>& preferred);
// The player's languages from LANGUAGE (a colon-separated list), LC_ALL,
// LC_MESSAGES and LANG, in that order: "de_DE.UTF-8" gives "de_DE"; "C" and
// "POSIX" are skipped.
std::vector<std::string> userLanguages();
// Whether `name` may become a file of the cache: [A-Za-z0-9._-]{1,128}, not
// starting with ".", and none of the cache's own names.
bool isSafeCacheFileName(std::string_view name);
// `prefix` + "/" + `name` with exactly one "/" between; empty unless the prefix is https.
std::string joinDownloadUrl(std::string_view prefix, std::string_view name);
// Whether `data` is a catalogue: a property list whose root holds an "items" dictionary.
bool isCatalogue(const engine::plist::Value& data);

// The items of `catalogue` for `language`, in order, as dictionaries with the
// language catalogue's download prefix; items without a string "bundleId" or
// "name" are skipped, and a language entry that is not a dictionary gives none.
struct CatalogueEntries {
    std::string downloadPrefix;
    std::vector<engine::plist::Value::Dictionary> items;
};
CatalogueEntries catalogueEntries(const engine::plist::Value& catalogue, const std::string& language);
// Keys of the root "items" that name language dictionaries.
std::vector<std::string> catalogueLanguages(const engine::plist::Value& catalogue);

// Whether an item is listed on this device family.
bool isListedOnDevice(const LibraryItem& item, bool tablet);

}  // namespace fw::catalogue

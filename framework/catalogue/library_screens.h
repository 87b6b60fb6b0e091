#pragma once
// The catalogue's screens on the services' presenter: the list of games (one row
// per game, 105 points high, with the "All", "Free" and "Paid" filter as the
// panel's buttons) and a game's page (its name, the detail file's text and a
// "View in store" button). There is no HTML engine: the page shows the detail
// file's text (detailText) and the button stands for the page's
// "qvlibrary://open_app_store" link. Rows show the game's picture once loaded;
// until then its name with "Loading..." and a spinner, and its name alone when the
// picture cannot come. A "new" badge marks games the player has not seen.
//
// The list posts kOpenedNotification when first drawn and kClosedNotification when
// it goes; then every listed game counts as seen, the seen list is written and the
// pending image loads are cancelled. Main thread only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/catalogue/library.h"

namespace fw::catalogue {

// The list's filter: 0 every game, 1 the free ones, 2 the others; any other none.
std::vector<LibraryItemPtr> filterItems(const std::vector<LibraryItemPtr>& items, int segment);

// A row's insets for a list `height` points tall: (height - 300) / 2 at the sides, 5 below.
struct CellMargins {
    float top = 0;
    float left = 0;
    float bottom = 0;
    float right = 0;
};
CellMargins cellMargins(float height);

// What a link of a game's page does: addresses of the "qvlibrary" scheme never
// load; "qvlibrary://open_app_store" opens the store, every other one nothing.
enum class LinkAction { Load, OpenStore, Ignore };
LinkAction linkAction(std::string_view url);
// The store link of `item`: posts kAppStoreButtonClickedNotification and opens its
// "appStoreURL" through the library's URL opener when it is an http or https address.
void openStoreLink(Library& library, const LibraryItem& item);

// The text of a detail page: "<p>", "<br>" and "</div>" break lines, other tags go,
// scripts and styles are dropped, entities decoded; control characters are dropped,
// invalid UTF-8 shows as U+FFFD, and at most kMaxDetailTextBytes are kept.
inline constexpr size_t kMaxDetailTextBytes = 64 * 1024;
std::string detailText(std::string_view html);

// Texts of the required bundle ("strings/<language>.plist", else "strings/en.plist"):
// a missing key is the empty string.
class LibraryStrings {
public:
    LibraryStrings(const std::string& requiredBundle, const std::vector<std::string>& languages);
    std::string operator()(const std::string& key) const;

private:
    engine::plist::Value::Dictionary m_strings;
};

}  // namespace fw::catalogue

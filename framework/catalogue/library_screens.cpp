/*
 * Shows the catalogue as a list panel, opens a game's page where the list is, and turns that
 * page's HTML into plain text. Library::present makes a ListScreen that the list panel's own
 * callbacks keep alive, while the page and the items hold it weakly. The presenter pulls rows from
 * the screen and reports presses and closing back to it. A pressed game goes through select, then
 * detailArrived if its file is still to come, then showDetail. The library may end before the
 * panels do, so callbacks that use it test libraryAlive first.
 */
#include "framework/catalogue/library_screens.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/storage/file_io.h"
#include "framework/runtime/notification_center.h"
#include "framework/ui/html_text.h"
#include "framework/xdg/url_opener.h"
#include "platform/os/system_log.h"

namespace fw::catalogue {
namespace {

namespace plist = engine::plist;

// ASCII letters only, whatever the locale; bytes of multi-byte characters pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

// The tag name at `tag` (after "<"), lower case, with "/" for an end tag.
std::string tagNameAt(std::string_view tag) {
    // The name ends at the first character that is not an ASCII letter or digit: "/DIV class"
    // gives "/div", "br/" gives "br", and a comment's "!--" gives the empty string.
    std::string name;
    size_t i = 0;
    if (i < tag.size() && tag[i] == '/') name += tag[i++];
    while (i < tag.size() &&
           ((tag[i] >= 'a' && tag[i] <= 'z') || (tag[i] >= 'A' && tag[i] <= 'Z') || (tag[i] >= '0' && tag[i] <= '9')))
        name += lower(tag[i++]);
    return name;
}

// The list of one presentation: lives while its panel shows.
class ListScreen : public std::enable_shared_from_this<ListScreen> {
public:
    // Dereferences library.context(), so the library must have one; present makes no screen when
    // the presenter is null, as it is without a context.
    ListScreen(Library& library, ui::Presenter& presenter)
        : m_library(library),
          m_lifetime(library.lifetime()),
          m_presenter(presenter),
          m_strings(library.context()->requiredBundle,
                    library.context()->languages.empty() ? userLanguages() : library.context()->languages) {
        m_games = library.getLocalizedLibraryItems();
        // Both lists share the same items. m_games stays complete, so a filter press can rebuild
        // m_filtered from it.
        m_filtered = m_games;
        m_plaque = library.bundleImage("new_plaque");
        if (!m_plaque) {
            // A bundle without the badge still marks new games: a plain red plaque.
            auto plain = std::make_shared<ui::PanelImage>();
            plain->width = 40;
            plain->height = 16;
            // Four bytes a pixel: 40 * 16 = 640 pixels, 2560 bytes.
            for (int i = 0; i < plain->width * plain->height; ++i)
                plain->rgba.insert(plain->rgba.end(), {214, 32, 58, 255});
            m_plaque = std::move(plain);
        }
    }

    void show(ui::Panel::Placement placement, const ui::Rect& anchor, unsigned arrows, const ui::Size& size) {
        // Images arrive into the items; the presenter asks for the rows at each frame.
        m_placement = placement;
        // Kept because showDetail later puts the game's page in the same place.
        m_anchor = anchor;
        m_arrows = arrows;
        m_size = size;
        ui::Panel panel;
        panel.placement = placement;
        panel.anchor = anchor;
        panel.arrows = arrows;
        panel.size = size;
        panel.closeButton = placement != ui::Panel::Placement::Anchored;
        // The order is the filter's numbering: the pressed button's index goes straight to
        // filterItems as its segment.
        panel.buttons = {m_strings("All"), m_strings("Free"), m_strings("Paid")};
        // The list's width: the popover's, else the screen's.
        const float width = !size.isZero()                ? size.width
                            : m_library.screenWidth() > 0 ? m_library.screenWidth()
                                                          : 320.0f;
        // The width is what decides the side insets here. Raising it to at least 300 keeps them
        // from going negative: 320 gives 10 at each side, 200 counts as 300 and gives 0.
        const CellMargins margins = cellMargins(std::max(300.0f, width));
        panel.rowHeight = 105;
        panel.rowMargin = margins.left;
        panel.rowGap = margins.bottom;
        // The panel keeps the screen alive until it goes.
        std::shared_ptr<ListScreen> self = shared_from_this();
        panel.rows = [self] { return self->rows(); };
        panel.rowPressed = [self](int row) { self->select(row); };
        panel.buttonPressed = [self](int segment) { self->m_filtered = filterItems(self->m_games, segment); };
        panel.opened = [self] { self->appeared(); };
        panel.closed = [self] { self->closed(); };
        m_presenter.showPanel(std::move(panel));
    }

private:
    bool libraryAlive() const { return !m_lifetime.expired(); }

    // A row's position is its index in m_filtered, which select relies on. Only games that pass
    // the filter have their picture asked for.
    std::vector<ui::PanelRow> rows() {
        std::vector<ui::PanelRow> rows;
        // The items refer to the library, so once it is gone the list is drawn empty.
        if (!libraryAlive()) return rows;
        rows.reserve(m_filtered.size());
        for (const LibraryItemPtr& item : m_filtered) {
            item->retrieveListImage();
            ui::PanelRow row;
            row.image = item->listImage();
            if (!row.image) {
                row.title = item->name();
                if (!item->listImageFailed()) {
                    row.subtitle = m_strings("Loading...");
                    row.spinner = true;
                }
            }
            if (item->isNew()) row.badge = m_plaque;
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void appeared() {
        if (m_hasAppearedBefore || !libraryAlive()) return;
        // Posts the opened notification once per screen, even if the panel reports opening again.
        m_hasAppearedBefore = true;
        if (NotificationCenter* notifications = m_library.notifications())
            notifications->post(kOpenedNotification, &m_library);
    }

    void closed() {
        // The page and the overlay belong to the presenter, so they are taken down even when the
        // library is already gone.
        if (m_detail) m_presenter.closePanel(m_detail);
        if (m_activity) m_presenter.removeActivity(m_activity);
        m_activity = 0;
        if (!libraryAlive()) return;
        if (NotificationCenter* notifications = m_library.notifications())
            notifications->post(kClosedNotification, &m_library);
        // Every listed game counts as seen once the list goes.
        for (const LibraryItemPtr& item : m_games) {
            // Runs over m_games, not m_filtered, so games hidden by the filter count too. The
            // callback goes first, so that marking and cancelling tell this screen nothing more.
            item->changed = nullptr;
            item->setIsNew(false);
        }
        m_library.cancelPendingLibraryOperations();
        // Has to follow the loop above, which marks the games that are to be written.
        m_library.flushGamesSeen();
    }

    void select(int row) {
        // The row comes from outside and the list may have become shorter through a filter press,
        // so it is checked before it is used as an index.
        if (!libraryAlive() || row < 0 || static_cast<size_t>(row) >= m_filtered.size()) return;
        LibraryItemPtr item = m_filtered[static_cast<size_t>(row)];
        item->setIsNew(false);
        m_library.flushGamesSeen();
        if (NotificationCenter* notifications = m_library.notifications())
            notifications->post(kGameSelectedNotification, &m_library);
        if (!item->detailFilePath().empty()) return showDetail(item);
        // The page's loading overlay until the file arrives.
        m_activity = m_presenter.showActivity(m_strings("Loading..."), false);
        // Weak on both sides: the screen owns the items, so a strong screen pointer inside an
        // item's callback would make a cycle, and a strong item pointer would make the item own
        // itself.
        std::weak_ptr<ListScreen> weak = weak_from_this();
        std::weak_ptr<LibraryItem> weakItem = item;
        item->changed = [weak, weakItem](LibraryItem&) {
            auto self = weak.lock();
            auto game = weakItem.lock();
            if (self && game) self->detailArrived(game);
        };
        // Comes last because the library answers at once when a file is at hand or cannot be
        // fetched; the overlay and the callback must be in place by then.
        item->retrieveDetailFile();
    }

    void detailArrived(const LibraryItemPtr& item) {
        if (item->detailFilePath().empty() && !item->detailFileFailed()) return;  // an image, not the page
        // Without this, a list picture arriving later would pass the test above, since the path is
        // now set, and open the page again.
        item->changed = nullptr;
        if (m_activity) m_presenter.removeActivity(m_activity);
        m_activity = 0;
        if (!item->detailFilePath().empty()) return showDetail(item);
        // Dismissing the alert leaves the player on the list.
        ui::Alert alert{
            m_strings("Connection Error Title"), m_strings("Connection Error Message"), m_strings("Ok Button"), {}};
        m_presenter.showAlert(alert, [](int) {});
    }

    void showDetail(const LibraryItemPtr& item) {
        // Where the list is, as the list's own page.
        ui::Panel panel;
        panel.title = item->name();
        panel.placement = m_placement;
        panel.anchor = m_anchor;
        panel.arrows = m_arrows;
        panel.size = m_size;
        panel.closeButton = m_placement != ui::Panel::Placement::Anchored;
        // A file that cannot be read gives a page without text, which still has its title and
        // store button.
        const std::optional<std::string> html =
            engine::storage::readSmallStoreFile(item->detailFilePath(), kMaxDetailBytes);
        panel.text = html ? detailText(*html) : std::string();
        std::string store = m_strings("View in store");
        // A bundle without this text would otherwise leave the button blank.
        panel.buttons = {store.empty() ? std::string("View in store") : store};
        std::weak_ptr<ListScreen> weak = weak_from_this();
        // The item is held strongly, so the button has its game as long as the page exists; the
        // screen is held weakly, so the page does not prolong the list.
        panel.buttonPressed = [weak, item](int) {
            auto self = weak.lock();
            if (!self || !self->libraryAlive()) return;
            if (linkAction("qvlibrary://open_app_store") == LinkAction::OpenStore)
                openStoreLink(self->m_library, *item);
        };
        panel.closed = [weak] {
            // Forgets the page, so that closing the list later does not close a panel that has
            // already gone.
            if (auto self = weak.lock()) self->m_detail = 0;
        };
        m_detail = m_presenter.showPanel(std::move(panel));
    }

    Library& m_library;
    // Expires with the library; m_library may be used only while it has not.
    std::weak_ptr<void> m_lifetime;
    ui::Presenter& m_presenter;
    LibraryStrings m_strings;
    std::vector<LibraryItemPtr> m_games;
    std::vector<LibraryItemPtr> m_filtered;
    std::shared_ptr<const ui::PanelImage> m_plaque;
    ui::Panel::Placement m_placement = ui::Panel::Placement::FullWindow;
    ui::Rect m_anchor;
    unsigned m_arrows = ui::kArrowAny;
    ui::Size m_size;
    // Zero means no page is open; m_activity uses zero the same way for the overlay.
    ui::PanelId m_detail = 0;
    ui::ActivityId m_activity = 0;
    bool m_hasAppearedBefore = false;
};

}  // namespace

void Library::presentModally(int /*type*/, bool /*animated*/) {
    present(ui::Panel::Placement::FullWindow, {}, ui::kArrowAny, {});
}

void Library::presentInPopover(const ui::Rect& rect, unsigned arrows, const ui::Size& size, bool /*animated*/) {
    present(ui::Panel::Placement::Anchored, rect, arrows, size);
}

void Library::present(ui::Panel::Placement placement, const ui::Rect& anchor, unsigned arrows, const ui::Size& size) {
    ui::Presenter* shownOn = presenter();
    if (!shownOn) return;
    // shared_from_this in show needs a shared owner. This temporary one ends with the statement,
    // and the panel's callbacks take over.
    std::make_shared<ListScreen>(*this, *shownOn)->show(placement, anchor, arrows, size);
}

std::vector<LibraryItemPtr> filterItems(const std::vector<LibraryItemPtr>& items, int segment) {
    std::vector<LibraryItemPtr> shown;
    // Without the range check, a segment such as 7 would list the paid games, because the test
    // below treats everything but 0 and 1 alike.
    if (segment < 0 || segment > 2) return shown;
    for (const LibraryItemPtr& item : items)
        if (segment == 0 || item->isFree() == (segment == 1)) shown.push_back(item);
    return shown;
}

CellMargins cellMargins(float height) {
    const float side = (height - 300) * 0.5f;
    return {0, side, 5, side};
}

LinkAction linkAction(std::string_view url) {
    if (!startsWithNoCase(url, "qvlibrary:")) return LinkAction::Load;
    return url.substr(10) == "//open_app_store" ? LinkAction::OpenStore : LinkAction::Ignore;
}

void openStoreLink(Library& library, const LibraryItem& item) {
    // Posted before the address is looked at, so a press is reported even when nothing can be
    // opened.
    if (NotificationCenter* notifications = library.notifications())
        notifications->post(kAppStoreButtonClickedNotification, &library);
    const std::string url = item.appStoreURL();
    if (url.empty()) return;
    // The address comes from catalogue data; any other scheme, such as "file:", stops here instead
    // of reaching the opener.
    if (!startsWithNoCase(url, "https://") && !startsWithNoCase(url, "http://")) {
        platform::systemLog("Library: the store address is not http or https; not opening it");
        return;
    }
    if (UrlOpener* opener = library.urlOpener()) opener->openURL(url);
}

std::string detailText(std::string_view html) {
    // Scripts and styles go whole; the line-breaking tags become "<br>" for the plain-text pass.
    std::string prepared;
    prepared.reserve(std::min(html.size(), size_t(4) << 20));
    size_t i = 0;
    while (i < html.size()) {
        if (html[i] != '<') {
            const size_t next = html.find('<', i);
            const size_t end = next == std::string_view::npos ? html.size() : next;
            prepared.append(html.substr(i, end - i));
            i = end;
            continue;
        }
        const size_t close = html.find('>', i + 1);
        // A "<" that is never closed is not taken for a tag; the rest goes on to the plain-text
        // pass as it stands.
        if (close == std::string_view::npos) {
            prepared.append(html.substr(i));
            break;
        }
        const std::string name = tagNameAt(html.substr(i + 1, close - i - 1));
        if (name == "script" || name == "style") {
            const std::string end = "</" + name;
            size_t at = close + 1;
            // Steps from one "</" to the next until the wanted end tag, in any case, so a "</b>"
            // inside a script's string does not end the script.
            for (;;) {
                at = html.find("</", at);
                if (at == std::string_view::npos || startsWithNoCase(html.substr(at), end)) break;
                at += 2;
            }
            // Without an end tag the rest of the page is dropped rather than shown as code.
            if (at == std::string_view::npos) break;
            const size_t endClose = html.find('>', at);
            i = endClose == std::string_view::npos ? html.size() : endClose + 1;
            continue;
        }
        if (name == "p" || name == "br" || name == "/div")
            prepared += "<br>";
        else
            prepared.append(html.substr(i, close + 1 - i));
        i = close + 1;
    }
    // The loop below reads a character's length from its first byte alone, which holds only for
    // valid UTF-8, so the repair must come first.
    const std::string text = plist::validUtf8(plainTextOfHtml(prepared));
    std::string out;
    out.reserve(std::min(text.size(), kMaxDetailTextBytes));
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // Tested on the whole character, so the cut never splits one: with 65535 bytes kept, a
        // two-byte character ends the text.
        if (out.size() + length > kMaxDetailTextBytes) break;
        // 0xC2 followed by 0x80 to 0x9F encodes the controls U+0080 to U+009F; 0xC2 0xA0, the
        // no-break space, stays. Tabs go, line feeds stay.
        const bool control = (c < 0x20 && c != '\n') || c == 0x7F ||
                             (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xA0);
        if (!control) out.append(text, at, length);
        at += length;
    }
    return out;
}

// The first file that parses to a dictionary supplies every text; keys it lacks are not looked up
// in another language. "de_DE" tries "de_DE", then "de", and "en" comes after all the given
// languages.
LibraryStrings::LibraryStrings(const std::string& requiredBundle, const std::vector<std::string>& languages) {
    std::vector<std::string> candidates;
    for (const std::string& tag : languages) {
        candidates.push_back(tag);
        candidates.push_back(tag.substr(0, tag.find_first_of("_-")));
    }
    candidates.push_back("en");
    for (const std::string& language : candidates) {
        // The tag becomes part of a path; this refuses a "/" or a leading ".", which could lead
        // out of the strings directory.
        if (language.empty() || !isSafeCacheFileName(language)) continue;
        const std::string path = requiredBundle + "/strings/" + language + ".plist";
        const std::optional<std::string> bytes = engine::storage::readSmallStoreFile(path, kMaxCatalogueBytes);
        // A file that cannot be read is passed over silently; one that is read but unusable is
        // logged below before the next is tried.
        if (!bytes) continue;
        plist::Value value;
        std::string error;
        if (plist::parse(bytes->data(), bytes->size(), value, error) && value.is(plist::Kind::Dictionary)) {
            m_strings = value.asDictionary();
            return;
        }
        platform::systemLog(("Library: " + path + ": " + (error.empty() ? "not a dictionary" : error)).c_str());
    }
}

std::string LibraryStrings::operator()(const std::string& key) const {
    auto found = m_strings.find(key);
    return found != m_strings.end() && found->second.is(plist::Kind::String) ? found->second.asString() : std::string();
}

}  // namespace fw::catalogue

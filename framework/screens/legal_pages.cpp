/*
 * Loads licence texts from a JSON file and shows them as a presenter panel, with links followed
 * from its buttons. LegalPages creates a LegalPage, which loads its document at once; show() then
 * builds a panel from the sections, and the panel's callbacks drive the page from there. Closing
 * runs back through panelClosed() or close() to libraryClosed(), which posts the closed
 * notification. The shown panel holds strong references to page and owner, while the page refers
 * to its owner weakly, so the flags and local references around closePanel() matter when changing
 * the order of steps.
 */
#include "framework/screens/legal_pages.h"

#include <json/json.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "framework/runtime/json_text.h"
#include "framework/runtime/notification_center.h"
#include "framework/xdg/url_opener.h"
#include "platform/os/system_log.h"

namespace fw {
namespace {

void logLine(const std::string& line) { platform::systemLog(line.c_str()); }

// Cut to `maxChars` characters, never inside a UTF-8 sequence.
std::string cutName(const std::string& name) {
    size_t chars = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
        // The count is compared before it grows, so the cut falls at the first byte of character
        // 129 and a name of exactly 128 characters is returned whole.
        if (chars++ == LegalDocument::kMaxNameChars) return name.substr(0, i);
    }
    return name;
}

// Reads at most `maxBytes`; none when the file cannot be read or is larger.
std::optional<std::string> readBounded(const std::string& path, size_t maxBytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot be read";
        return std::nullopt;
    }
    // The one extra byte tells a file of exactly `maxBytes`, which is accepted, from a larger one,
    // without asking for the size first.
    std::string text(maxBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer leaves the stream in a failed state, so the byte count
    // decides here and not the stream's state.
    const size_t got = static_cast<size_t>(in.gcount());
    if (got > maxBytes) {
        error = "is larger than " + std::to_string(maxBytes) + " bytes";
        return std::nullopt;
    }
    text.resize(got);
    return text;
}

// Resolves symbolic links and ".." parts, and gives none for a path that does not exist.
std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string lowerScheme(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos) return "";
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

}  // namespace

LegalDocument LegalDocument::load(const std::string& path) {
    std::string error;
    const std::optional<std::string> text = readBounded(path, kMaxBytes, error);
    if (!text) {
        logLine("LegalPages: '" + path + "' " + error + "; the page is empty");
        return {};
    }
    return parse(*text, path);
}

LegalDocument LegalDocument::parse(const std::string& text, const std::string& path) {
    Json::Value root;
    std::string errors;
    if (!parseJsonText(text, root, errors)) {
        logLine("LegalPages: '" + path + "' is not JSON; the page is empty");
        return {};
    }
    if (!root.isObject()) {
        logLine("LegalPages: '" + path + "' is not an object of products; the page is empty");
        return {};
    }
    LegalDocument document;
    for (const std::string& name : root.getMemberNames()) {
        const Json::Value& entry = root[name];
        const auto field = [&](const char* key) {
            const Json::Value& value = entry[key];
            return value.isString() ? value.asString() : std::string();
        };
        // The object test must come first, since looking up a key in a JSON string or number is an
        // error; `field` relies on it too. One bad entry discards the entries already read, so a
        // document is either complete or empty.
        if (!entry.isObject() || !entry["license"].isString()) {
            logLine("LegalPages: '" + path + "': the entry '" + cutName(name) +
                    "' has no licence text; the page is empty");
            return {};
        }
        // Keys are cut the same way find() cuts its argument, so a product name of 130 characters
        // still matches. The licence and home address are kept at full length.
        document.m_entries[cutName(name)] = {cutName(field("title")), field("license"), field("home")};
    }
    return document;
}

// The pointer leads into this document's map, so it is valid only while the document lives and
// keeps the entry.
const LegalEntry* LegalDocument::find(const std::string& product) const {
    const auto found = m_entries.find(cutName(product));
    return found == m_entries.end() ? nullptr : &found->second;
}

LegalPage::LegalPage(std::weak_ptr<LegalPages> owner, CoveringScreens screens, std::string bundleDirectory,
                     int orientation)
    : m_owner(std::move(owner)),
      m_screens(std::move(screens)),
      m_bundleDirectory(std::move(bundleDirectory)),
      m_orientation(orientation) {
    m_document = LegalDocument::load(m_bundleDirectory + "/" + LegalPages::kDocumentName);
}

LegalPage::~LegalPage() = default;

void LegalPage::setProducts(std::vector<std::string> products) { m_products = std::move(products); }

// Gives one section per requested product, repeats included; an unknown product gets a notice in
// place of its licence, so the result is as long as the product list.
std::vector<LegalPage::Section> LegalPage::sections() const {
    std::vector<Section> sections;
    for (const std::string& product : m_products) {
        if (const LegalEntry* entry = m_document.find(product))
            sections.push_back({entry->title.empty() ? cutName(product) : entry->title, entry->license, entry->home});
        else
            sections.push_back({cutName(product), "No licence text for " + cutName(product), ""});
    }
    return sections;
}

std::string LegalPage::text() const {
    // Once a link has loaded a file, its text replaces the sections for the rest of the page's
    // life.
    if (m_loaded) return *m_loaded;
    std::string text;
    for (const Section& section : sections()) {
        if (!text.empty()) text += "\n\n";
        text += section.title + "\n\n" + section.text;
        if (!section.home.empty()) text += "\n\n" + section.home;
    }
    return text;
}

ui::Panel LegalPage::panel(const ui::Rect* anchor, unsigned arrows, std::shared_ptr<void> hold) {
    ui::Panel panel;
    panel.title = "Legal";
    panel.image = m_screens.logo;
    panel.text = text();
    panel.closeButton = !hidesCloseButton;
    std::vector<std::string> homes;
    // A row of more buttons than fit would show none whole: then the addresses stay text only.
    const std::vector<Section> shown = sections();
    // The limit counts sections, not addresses: five products with a single home address between
    // them get no button.
    for (const Section& section : shown.size() <= LegalPages::kMaxLinkButtons ? shown : std::vector<Section>{}) {
        // Skipping here keeps `homes` in step with the buttons: for addresses "a", none and "c",
        // button 1 is the third section's and follows "c".
        if (section.home.empty()) continue;
        panel.buttons.push_back(section.title);
        homes.push_back(section.home);
    }
    if (anchor) {
        panel.placement = ui::Panel::Placement::Anchored;
        panel.anchor = *anchor;
        panel.arrows = arrows;
        panel.size = popoverContentSize;
    }
    // Held weakly, unlike the two callbacks below, so this one does not extend the page's life.
    const std::weak_ptr<LegalPage> weak = weak_from_this();
    panel.opened = [weak] {
        if (auto page = weak.lock()) page->viewDidAppear();
    };
    // The panel holds the page and its owner: a page nobody else keeps lives as long as it shows.
    panel.buttonPressed = [page = shared_from_this(), homes, hold](int index) {
        if (index >= 0 && static_cast<size_t>(index) < homes.size()) page->followLink(homes[index]);
    };
    panel.closed = [page = shared_from_this(), hold] { page->panelClosed(); };
    return panel;
}

ui::PanelId LegalPage::show(const ui::Rect* anchor, unsigned arrows, std::shared_ptr<void> hold) {
    // While a panel is up, a second call returns its id and ignores the new arguments.
    if (!m_screens.presenter || m_panel) return m_panel;
    if (anchor) m_anchor = *anchor;
    m_arrows = arrows;
    // Anchor, arrows and hold are kept so followLink() can show the page again in the same place.
    // The hold is weak because the owner already keeps the page through m_page; a strong one would
    // form a cycle.
    m_hold = hold;
    m_panel = m_screens.presenter->showPanel(panel(anchor, arrows, std::move(hold)));
    return m_panel;
}

void LegalPage::viewDidAppear() {
    // A panel shown again by followLink() can report its opening once more; the flag keeps that
    // from posting a second time.
    if (m_appeared) return;
    m_appeared = true;
    if (m_screens.notifications) m_screens.notifications->post(LegalPages::kOpenedNotification);
}

void LegalPage::panelClosed() {
    // A close made by followLink() to swap the panel is not a dismissal, so the id and the owner
    // are left alone.
    if (m_replacing) return;
    // The panel is already gone; clearing the id keeps close() from asking the presenter to close
    // it again.
    m_panel = 0;
    if (hidesCloseButton) {
        if (auto owner = m_owner.lock()) owner->popoverControllerDidDismissPopover();
        return;
    }
    close();
}

void LegalPage::close() {
    // Closing the panel below can lead back here through panelClosed(), and the flag ends that
    // second pass.
    if (m_closing) return;
    m_closing = true;
    // The panel's callbacks may hold the last reference to this page, which would otherwise be
    // destroyed in the middle of this method.
    const std::shared_ptr<LegalPage> keep = shared_from_this();
    // Taken first: the panel's hold on the owner goes with the panel.
    const std::shared_ptr<LegalPages> owner = m_owner.lock();
    if (m_panel && m_screens.presenter) {
        const ui::PanelId panel = m_panel;
        m_panel = 0;
        m_screens.presenter->closePanel(panel);
    }
    if (owner) owner->libraryClosed();
}

LegalPage::Link LegalPage::followLink(const std::string& url) {
    const std::string scheme = lowerScheme(url);
    if (scheme == "file" || (scheme.empty() && startsWith(url, "/"))) {
        std::string path = scheme.empty() ? url : url.substr(5);
        if (startsWith(path, "//")) path = path.substr(2);
        const std::optional<std::string> bundle = realPath(m_bundleDirectory);
        const std::optional<std::string> target = realPath(path);
        struct stat info {};
        // Both paths are resolved before comparing, so a link or ".." leading out of the bundle
        // does not match. The added "/" keeps a bundle "/app/legal" from accepting
        // "/app/legal2/x". Directories and other non-regular files are refused as well.
        if (!bundle || !target || target->rfind(*bundle + "/", 0) != 0 || ::stat(target->c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode)) {
            logLine("LegalPages: ignoring the link '" + shownAddress(url) + "': not a file of the legal bundle");
            return Link::Ignored;
        }
        std::string error;
        std::optional<std::string> text = readBounded(*target, LegalDocument::kMaxBytes, error);
        if (!text) {
            logLine("LegalPages: ignoring the link '" + shownAddress(url) + "': the file " + error);
            return Link::Ignored;
        }
        // Must be set before panel() is called below, which takes its text from text().
        m_loaded = std::move(text);
        if (m_panel && m_screens.presenter) {
            // Locked before the old panel closes, since that panel's callbacks may be all that
            // keeps the owner alive; the new panel then takes the reference over.
            const std::shared_ptr<void> hold = m_hold.lock();
            const std::shared_ptr<LegalPage> keep = shared_from_this();
            m_replacing = true;
            m_screens.presenter->closePanel(m_panel);
            m_panel = m_screens.presenter->showPanel(panel(m_anchor ? &*m_anchor : nullptr, m_arrows, hold));
            m_replacing = false;
        }
        return Link::LoadedInPlace;
    }
    // An address the opener declines falls through to the log line and counts as ignored.
    if ((scheme == "http" || scheme == "https") && m_screens.urlOpener && m_screens.urlOpener->canOpenURL(url)) {
        m_screens.urlOpener->openURL(url);
        return Link::Opened;
    }
    logLine("LegalPages: ignoring the link '" + shownAddress(url) + "'");
    return Link::Ignored;
}

// The registration reads the controller from m_screens, not from the moved-from parameter, so
// m_screens must stay declared before m_registration.
LegalPages::LegalPages(CoveringScreens screens, std::string bundleDirectory)
    : m_screens(std::move(screens)),
      m_bundleDirectory(std::move(bundleDirectory)),
      m_registration(
          std::make_unique<GamePauseRegistration>(m_screens.controller, kOpenedNotification, kClosedNotification)) {}

LegalPages::~LegalPages() = default;

std::shared_ptr<LegalPage> LegalPages::createViewController(int orientation, const std::vector<std::string>& products) {
    auto page = std::make_shared<LegalPage>(weak_from_this(), m_screens, m_bundleDirectory, orientation);
    page->setProducts(products);
    return page;
}

void LegalPages::presentModally(int orientation, const std::vector<std::string>& products, bool) {
    // m_presented is not cleared on closing, so one LegalPages presents a single time, whether
    // modally or in a popover.
    if (!m_screens.presenter || m_presented) return;
    m_presented = true;
    m_page = createViewController(orientation, products);
    // Passing itself as the hold needs a shared_ptr to this object to exist already;
    // shared_from_this() throws otherwise.
    m_page->show(nullptr, ui::kArrowAny, shared_from_this());
}

void LegalPages::presentInPopover(const ui::Rect& rect, unsigned arrows, const ui::Size& size,
                                  const std::vector<std::string>& products, bool) {
    if (!m_screens.presenter || m_presented) return;
    m_presented = true;
    m_page = createViewController(ui::kOrientationPortrait, products);
    // The close button setting and the size must be in place before show(), which builds the panel
    // from them.
    m_page->hidesCloseButton = true;
    if (!size.isZero()) m_page->popoverContentSize = size;
    m_page->show(&rect, arrows, shared_from_this());
}

void LegalPages::libraryClosed() {
    // Both a close and a popover dismissal end here, and the first one posts. A page from
    // createViewController() that the caller shows itself posts nothing here, as m_presented is
    // still false.
    if (m_closed || !m_presented) return;
    m_closed = true;
    if (m_screens.notifications) m_screens.notifications->post(kClosedNotification);
}

std::shared_ptr<LegalPage> LegalPages::viewController(const CoveringScreens& screens,
                                                      const std::string& bundleDirectory, int orientation,
                                                      const std::vector<std::string>& products) {
    // With an empty owner the lock in close() yields null and the panel just closes; the opened
    // notification is still posted if `screens` has a notification center.
    auto page = std::make_shared<LegalPage>(std::weak_ptr<LegalPages>(), screens, bundleDirectory, orientation);
    page->setProducts(products);
    return page;
}

std::shared_ptr<LegalPage> LegalPages::popoverController(const CoveringScreens& screens,
                                                         const std::string& bundleDirectory,
                                                         const std::vector<std::string>& products) {
    return popoverController(screens, bundleDirectory, ui::Size{}, products);
}

std::shared_ptr<LegalPage> LegalPages::popoverController(const CoveringScreens& screens,
                                                         const std::string& bundleDirectory, const ui::Size& size,
                                                         const std::vector<std::string>& products) {
    // Orientation 0 makes shouldAutorotate() accept only the two portrait orientations.
    auto page = viewController(screens, bundleDirectory, 0, products);
    page->hidesCloseButton = true;
    page->popoverContentSize = size;
    return page;
}

}  // namespace fw

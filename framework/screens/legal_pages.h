#pragma once
// The application's legal information: the licence texts of a list of products,
// in a page presented modally over the game, or in a popover anchored at a
// rectangle of the game's view on a tablet. A page is made for each showing and
// keeps itself alive from its presentation until it is closed, so its creator may
// drop it at once. While it shows the game is paused: the page posts
// kOpenedNotification when it has appeared and kClosedNotification when it has
// closed, and registers both with the game pause for its life.
//
// The texts come from the legal bundle's "legal.json": an object from each
// product name to {"title", "license", "home"}. The page is a presenter panel: the
// bar's logo, then one section per requested product in the order given (its
// title, its licence text as plain text, its home address), and on pages of a few
// products a button per home address that follows it as a link. Links: a file inside the legal bundle (after
// following symbolic links) loads in place; an http or https address goes to the
// URL opener and the page stays as it was; anything else is ignored (logged).
//
// A LegalPages made with no screens (the default constructor) answers as a
// platform without the pages: nothing is shown.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/screens/covering_page.h"
#include "framework/ui/geometry.h"

namespace fw {

class LegalPages;

struct LegalEntry {
    std::string title;
    std::string license;
    std::string home;
};

// The content of "legal.json".
class LegalDocument {
public:
    static constexpr size_t kMaxBytes = size_t(8) << 20;
    // Longer product names and titles are cut.
    static constexpr size_t kMaxNameChars = 128;

    // Empty, after one log line naming the file and the fault, when the file is
    // missing, too large, not JSON or of another shape.
    static LegalDocument load(const std::string& path);
    static LegalDocument parse(const std::string& text, const std::string& path);
    const LegalEntry* find(const std::string& product) const;
    const std::map<std::string, LegalEntry>& entries() const { return m_entries; }

private:
    std::map<std::string, LegalEntry> m_entries;
};

// The page: what the presenter shows, and the questions the page answers.
class LegalPage : public std::enable_shared_from_this<LegalPage> {
public:
    struct Section {
        std::string title;
        std::string text;
        std::string home;
    };
    enum class Link { LoadedInPlace, Opened, Ignored };

    // `owner` is told when the page closes (none: the class forms).
    LegalPage(std::weak_ptr<LegalPages> owner, CoveringScreens screens, std::string bundleDirectory, int orientation);
    ~LegalPage();

    void setProducts(std::vector<std::string> products);
    const std::vector<std::string>& products() const { return m_products; }
    bool hidesCloseButton = false;
    // The size wanted in a popover; zero: the presenter's own.
    ui::Size popoverContentSize;
    int orientation() const { return m_orientation; }

    // The sections of the requested products, in the order given.
    std::vector<Section> sections() const;
    // The text the page shows (the sections, or a file loaded in place).
    std::string text() const;
    // The panel the page is presented as: full-window, or anchored at `anchor` when
    // given. The panel holds the page, and `hold` with it, for as long as it shows.
    ui::Panel panel(const ui::Rect* anchor = nullptr, unsigned arrows = ui::kArrowAny,
                    std::shared_ptr<void> hold = nullptr);
    // Shows the page through the presenter (once); 0 when there is none.
    ui::PanelId show(const ui::Rect* anchor = nullptr, unsigned arrows = ui::kArrowAny,
                     std::shared_ptr<void> hold = nullptr);
    ui::PanelId panelId() const { return m_panel; }

    // The page has come on screen: posts the opened notification (once).
    void viewDidAppear();
    // The close button: takes the page off screen and tells the owner.
    void close();
    Link followLink(const std::string& url);
    bool shouldAutorotateToInterfaceOrientation(int interfaceOrientation) const {
        return shouldAutorotate(m_orientation, interfaceOrientation);
    }
    void willRotate(int from, int to) { barScales.turn(from, to); }
    BarScales barScales = BarScales::loadedIn(kInterfacePortrait);

private:
    void panelClosed();

    std::weak_ptr<LegalPages> m_owner;
    CoveringScreens m_screens;
    std::string m_bundleDirectory;
    int m_orientation;
    std::vector<std::string> m_products;
    LegalDocument m_document;
    // A file loaded in place of the sections.
    std::optional<std::string> m_loaded;
    ui::PanelId m_panel = 0;
    std::optional<ui::Rect> m_anchor;
    unsigned m_arrows = ui::kArrowAny;
    // What the showing panel holds besides the page (the owner).
    std::weak_ptr<void> m_hold;
    bool m_appeared = false;
    bool m_replacing = false;
    bool m_closing = false;
};

class LegalPages : public std::enable_shared_from_this<LegalPages> {
public:
    static constexpr const char* kOpenedNotification = "__quorvane_legal_opened";
    static constexpr const char* kClosedNotification = "__quorvane_legal_closed";
    // The bundle's directory name inside the application's bundle, and its content.
    static constexpr const char* kBundleName = "QVQuorvaneLegal_required.bundle";
    static constexpr const char* kDocumentName = "legal.json";
    // Pages of at most this many products get a button per home address.
    static constexpr size_t kMaxLinkButtons = 4;
    // The text column's width in points.
    static constexpr float kColumnWidth = 320;

    // Shows nothing.
    LegalPages() = default;
    // Shows through `screens`, with the legal bundle at `bundleDirectory`.
    LegalPages(CoveringScreens screens, std::string bundleDirectory);
    virtual ~LegalPages();
    LegalPages(const LegalPages&) = delete;
    LegalPages& operator=(const LegalPages&) = delete;

    // `orientation`: a ui::Orientation. Made with make_shared: the shown page keeps
    // this alive until it is closed (or its presenter goes).
    virtual void presentModally(int orientation, const std::vector<std::string>& products, bool animated);
    // `arrows`: a mask of ui::ArrowDirection; a zero `size` keeps the popover's own.
    virtual void presentInPopover(const ui::Rect& rect, unsigned arrows, const ui::Size& size,
                                  const std::vector<std::string>& products, bool animated);
    // The page, not shown, told of its closing.
    std::shared_ptr<LegalPage> createViewController(int orientation, const std::vector<std::string>& products);
    // Posts the closed notification; acts once. The page's hold on this goes with its panel.
    void libraryClosed();
    // The popover was dismissed by a click outside it.
    void popoverControllerDidDismissPopover() { libraryClosed(); }
    bool isPresented() const { return m_presented && !m_closed; }
    // The page presented last; null before.
    const std::shared_ptr<LegalPage>& page() const { return m_page; }

    // For callers that present the page themselves: no owner, so never a closed notification.
    static std::shared_ptr<LegalPage> viewController(const CoveringScreens& screens, const std::string& bundleDirectory,
                                                     int orientation, const std::vector<std::string>& products);
    static std::shared_ptr<LegalPage> popoverController(const CoveringScreens& screens,
                                                        const std::string& bundleDirectory,
                                                        const std::vector<std::string>& products);
    static std::shared_ptr<LegalPage> popoverController(const CoveringScreens& screens,
                                                        const std::string& bundleDirectory, const ui::Size& size,
                                                        const std::vector<std::string>& products);

private:
    CoveringScreens m_screens;
    std::string m_bundleDirectory;
    std::unique_ptr<GamePauseRegistration> m_registration;
    std::shared_ptr<LegalPage> m_page;
    bool m_presented = false;
    bool m_closed = false;
};

}  // namespace fw

/*
 * Shows alerts, sheets, panels and activity overlays through ImGui, over the game's frame or,
 * while the view is not animating, in frames of its own over a kept copy of the picture. The show
 * methods store requests as Modal and Layer records; drawImGui draws the layers in order with the
 * first queued modal on top, and notes presses as Actions. frameDrawn carries these out once the
 * frame is drawn, so callbacks may add or remove records without upsetting a drawing loop.
 * Textures of removed panels wait in m_deadTextures until the next drawFrame deletes them.
 */
#include "framework/imgui/imgui_presenter.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/files/whole_file.h"
#include "engine/foundation/clock.h"
#include "engine/opengl/gl_api.h"
#include "framework/imgui/imgui_context_scope.h"
#include "framework/runtime/shell_clock.h"
#include "framework/ui/presentable_text.h"
#include "platform/os/system_log.h"
#include "platform/view/gl_view_context.h"

namespace fw::ui {
namespace {

constexpr float kPi = 3.14159265358979f;

// Alerts and sheets.
constexpr float kModalWidth = 270;
constexpr float kSheetWidth = 300;
// Panels and their tables take their inner margins from this too, so a change moves more than the
// alerts.
constexpr float kModalPadding = 16;
constexpr float kModalRounding = 12;
constexpr float kButtonHeight = 44;
constexpr float kMargin = 10;
// Room kept each side of a button's title.
constexpr float kButtonTextMargin = 4;
// Opacity of the black laid over the view behind modals and behind panels that dim their
// background.
constexpr float kDim = 0.4f;
// Panels.
constexpr float kTitleBarHeight = 44;
// Stands in for a panel size of zero, and is cut to the view like a given size.
constexpr Size kDefaultPanelSize{320, 400};
constexpr float kPanelRounding = 8;
constexpr float kPopoverGap = 6;
// The activity overlay.
constexpr float kActivityDim = 0.45f;
constexpr float kActivityOuter = 186;
// The dark square lies on the white one, which leaves a rim of (186 - 184) / 2 = 1 point.
constexpr float kActivityInner = 184;
constexpr float kActivityRounding = 15;
constexpr float kLabelWidth = 174;
constexpr float kLabelHeight = 40;
constexpr float kSpinnerSize = 37;
constexpr float kSpinnerRadius = 14;
// A list's rows: the gap above each, corner radius, title size and spinner.
constexpr float kRowHeaderHeight = 10;
constexpr float kRowRounding = 15;
constexpr float kRowTitlePoints = 20;
constexpr float kRowSpinnerRadius = 9;
constexpr float kSpinnerThickness = 3.5f;
// Images larger than this on a side are refused.
constexpr int kMaxImageSide = 4096;

// The glyphs rasterised: Latin with its supplements and extensions, Greek,
// Cyrillic, general punctuation, currency signs and the replacement character.
constexpr ImWchar kGlyphRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F,
                                    0x20A0, 0x20CF, 0x2190, 0x21FF, 0xFFFD, 0xFFFD, 0};

const ImU32 kBlue = IM_COL32(0, 122, 255, 255);
const ImU32 kSeparator = IM_COL32(0, 0, 0, 40);
// The player's own row in a panel's table.
const ImU32 kHighlightedRow = IM_COL32(255, 214, 90, 255);

void log(const std::string& line) { platform::systemLog(("Presenter: " + line).c_str()); }

ImU32 gray(float level, float alpha) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(level, level, level, std::clamp(alpha, 0.0f, 1.0f)));
}

Rect rectOf(const ImVec2& min, const ImVec2& max) { return {min.x, min.y, max.x - min.x, max.y - min.y}; }

// A power of two is kept: 512 stays 512, while 640 becomes 1024. Zero or less gives 1.
int nextPowerOfTwo(int value) {
    int p = 1;
    while (p < value) p <<= 1;
    return p;
}

// A usable TrueType font: one that the reader opens and that has a glyph for 'A'.
bool usableFont(const std::vector<uint8_t>& data) {
    // The font reader is given no length, so data shorter than a TrueType file's 12-byte header
    // must be turned away before it reads.
    if (data.size() < 12) return false;
    const int offset = stbtt_GetFontOffsetForIndex(data.data(), 0);
    if (offset < 0) return false;
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, data.data(), offset)) return false;
    // Glyph 0 is the font's missing-glyph box, so it means that 'A' is not there.
    return stbtt_FindGlyphIndex(&info, 'A') != 0;
}

// A new texture of `format` and size, its contents undefined, clamped at its
// edges; left bound.
GLuint newTexture(GLenum format, int width, int height, GLint filter) {
    GLuint texture = 0;
    ENGINE_GL(glGenTextures, 1, &texture);
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, texture);
    // GL's default minifying filter wants mipmaps. None are made here, so without this the texture
    // would count as incomplete and not be sampled.
    ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // OpenGL ES wants the internal format equal to the format, hence the same value twice. The
    // null data only reserves storage; callers fill the part they use.
    ENGINE_GL(glTexImage2D, GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE,
              nullptr);
    return texture;
}

// An ease-in-out curve from 0 to 1 over [0, 1].
float easeInOut(float t) { return 0.5f - 0.5f * std::cos(kPi * std::clamp(t, 0.0f, 1.0f)); }

// Lines of `text` wrapped to `width` points in `font` at `size` points.
std::vector<std::string> wrapLines(ImFont* font, float size, const std::string& text, float width) {
    std::vector<std::string> lines;
    // The wrapping call takes the ratio to the font's rasterised size, not a size in points.
    const float scale = size / font->FontSize;
    size_t start = 0;
    // The <= lets a text that ends in a line break give a last empty line: "a\n" becomes "a" and
    // "". The same test ends the loop, as start is then one past the size.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const char* s = text.data() + start;
        const char* e = text.data() + end;
        if (s == e) lines.emplace_back();
        while (s < e) {
            const char* cut = font->CalcWordWrapPositionA(scale, s, e, width);
            // Without this the loop would not move on in a very narrow box. Bytes of the form
            // 10xxxxxx continue a UTF-8 character, so the cut skips them and the three bytes of a
            // euro sign stay together.
            if (cut <= s) {
                // A character wider than the line: it goes alone.
                cut = s + 1;
                while (cut < e && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80) ++cut;
            }
            lines.emplace_back(s, cut);
            // The spaces at a break are dropped, so that the next line does not begin indented.
            s = cut;
            while (s < e && *s == ' ') ++s;
        }
        start = end + 1;
    }
    return lines;
}

float textWidth(ImFont* font, float size, const std::string& text) {
    return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

}  // namespace

// Text wrapped for one width and size, rebuilt when either changes.
struct ImGuiPresenter::Wrapped {
    std::vector<std::string> lines;
    // No real width or size is negative, so the first call has to build the lines.
    float width = -1;
    float size = -1;

    const std::vector<std::string>& of(ImFont* font, float points, const std::string& text, float wrapWidth) {
        if (width != wrapWidth || size != points) {
            // An empty text gives no lines here, where wrapLines would give one empty line.
            // Heights then come out as 0 and the layout leaves no room for a missing title or
            // message.
            lines = text.empty() ? std::vector<std::string>{} : wrapLines(font, points, text, wrapWidth);
            width = wrapWidth;
            size = points;
        }
        return lines;
    }
};

// One queued alert or sheet. Its id comes from the counter that layers use too, and ties a noted
// press to the modal it was made on, even if another has moved to the front since.
struct ImGuiPresenter::Modal {
    uint64_t id = 0;
    bool sheet = false;
    std::string title;
    std::string message;
    std::vector<std::string> rows;
    // A button's index is the number the completion gets, not its position in this list.
    std::vector<Button> buttons;
    // What Enter and Escape press; -1 for none.
    int enterIndex = -1;
    int escapeIndex = -1;
    AlertCompletion completion;
    Wrapped titleLines;
    Wrapped messageLines;
    // One entry for each of `rows`, since drawModal uses the same position in both.
    std::vector<Wrapped> rowLines;
    // Set until the first drawing, which must put the scroll position back to the top.
    bool fresh = true;
};

// A panel or an activity overlay, told apart by isPanel. Both kinds lie in one stack, m_layers,
// with the last on top, and share the id counter. shownAt and textLines serve both.
struct ImGuiPresenter::Layer {
    uint64_t id = 0;
    bool isPanel = false;
    // Part of the ImGui window's name; the number is free for another layer once this one is gone.
    unsigned window = 0;
    // Cleared at the end of the first drawing. frameDrawn and removeLayer read it to tell whether
    // a panel was ever drawn.
    bool fresh = true;
    // Panels.
    Panel panel;
    std::vector<Button> buttons;
    unsigned texture = 0;
    // The share of the texture that the picture fills: 300 pixels in a texture 512 wide give
    // 0.586.
    float textureU = 1, textureV = 1;
    // Remembers a refused picture, so that the check and its log line do not repeat at each frame.
    bool imageRefused = false;
    // Set before the panel's opened callback runs, so that the callback is not called twice.
    bool openedTold = false;
    Wrapped titleLines;
    // Where the panel was last drawn, in points of the view; it has no meaning while fresh is set.
    Rect box;
    std::optional<Rect> closeRect;
    std::vector<std::pair<int, Rect>> buttonRects;
    // A list's pictures as textures, kept while the panel shows, and its rows as last drawn.
    struct RowTexture {
        // The pictures are looked up by address. Holding a reference keeps the address from being
        // reused by another picture while this entry lives.
        std::shared_ptr<const PanelImage> image;
        unsigned texture = 0;
        float u = 1, v = 1;
    };
    std::vector<RowTexture> rowTextures;
    std::vector<std::pair<int, Rect>> rowRects;
    // Activity overlays.
    std::string text;
    // Start of the fade, of the spinner's turn and of the time in which a panel's buttons are
    // inactive.
    double shownAt = 0;
    bool fadeIn = false;
    bool spinning = true;
    Wrapped textLines;
};

// A press noted while drawing and carried out in frameDrawn. It names its target by id, not by
// pointer, because an earlier action of the same frame may have removed the target.
struct ImGuiPresenter::Action {
    enum Kind { ModalButton, PanelButton, PanelClose, PanelRow } kind;
    uint64_t id;
    // The button's index or the row's position; -1 for a close, which needs none.
    int index;
};

// m_layer's arguments read m_options, so m_options must stay declared before it. The clock is
// captured by itself rather than through the presenter, and without one the layer runs on
// engine::now, as now() does.
ImGuiPresenter::ImGuiPresenter(Options options)
    : m_options(std::move(options)),
      m_layer(m_options.renderer, [clock = m_options.clock] { return clock ? clock->steady() : engine::now(); }) {
    if (!m_options.fontPath.empty()) {
        std::string error;
        // Both failures end with m_fontData empty, which is how the font builder below knows to
        // add nothing and leave ImGui's own font.
        if (!engine::readWholeFile(m_options.fontPath, kMaxFontBytes, m_fontData, error)) {
            log("no font (" + error + "); ImGui's own font is used");
            m_fontData.clear();
        } else if (!usableFont(m_fontData)) {
            log("no font (" + m_options.fontPath + ": not a usable TrueType font); ImGui's own font is used");
            m_fontData.clear();
        }
    }
    // Runs again whenever the layer rebuilds its atlas. The emptied atlas took the old fonts with
    // it, so both pointers are reset before anything else; drawing code falls back to ImGui's
    // current font when they are null.
    m_layer.setFontBuilder([this](ImFontAtlas& atlas, float pixelsPerPoint) {
        m_bodyFont = m_titleFont = nullptr;
        if (m_fontData.empty()) return;
        ImFontConfig config;
        // The bytes stay the property of m_fontData. The atlas would otherwise free them itself,
        // and both fonts use the same bytes. They must therefore stay in place as long as the
        // atlas does.
        config.FontDataOwnedByAtlas = false;
        config.OversampleH = 2;
        config.OversampleV = 1;
        void* data = m_fontData.data();
        const int size = static_cast<int>(m_fontData.size());
        // Added first, which makes it ImGui's default font. The sizes are in pixels: points times
        // the view's scale.
        m_bodyFont = atlas.AddFontFromMemoryTTF(data, size, kBodyPoints * pixelsPerPoint, &config, kGlyphRanges);
        m_titleFont = atlas.AddFontFromMemoryTTF(data, size, kTitlePoints * pixelsPerPoint, &config, kGlyphRanges);
    });
    {
        // The style belongs to the context, so the layer's own must be current while it is
        // changed.
        ImGuiContextScope scope(m_layer.context());
        ImGuiStyle& style = ImGui::GetStyle();
        style.WindowPadding = ImVec2(0, 0);
        style.WindowBorderSize = 0;
        style.ChildBorderSize = 0;
        style.FrameRounding = 0;
        style.ScrollbarSize = 8;
        // Lines are placed by the presenter: no gap between items.
        style.ItemSpacing = ImVec2(0, 0);
        style.Colors[ImGuiCol_Text] = ImVec4(0, 0, 0, 1);
        style.Colors[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    }
    if (platform::GLView* view = m_options.view) {
        // A view that has no width yet would divide by zero, so it counts as one pixel per point.
        const float scale = view->pointWidth() > 0 ? static_cast<float>(view->pixelWidth()) / view->pointWidth() : 1.0f;
        m_layer.setDisplay(view->pointWidth(), view->pointHeight(), scale);
    }
}

ImGuiPresenter::~ImGuiPresenter() {
    // The timer's function holds this presenter, so it must not fire after the destructor.
    if (m_ownFrameTimer && m_options.runLoop) m_options.runLoop->cancel(m_ownFrameTimer);
    m_layer.removeClient(this);
    // Nothing is answered now: the objects waiting may be gone already.
    m_modals.clear();
    // Without a loaded GL there is no delete function to call, and the textures are left alone.
    if (engine::gl::api().glDeleteTextures) {
        for (auto& layer : m_layers) {
            if (layer->texture) m_deadTextures.push_back(layer->texture);
            for (const Layer::RowTexture& row : layer->rowTextures)
                if (row.texture) m_deadTextures.push_back(row.texture);
        }
        // The kept game picture goes through the same list; releaseTextures then also clears its
        // member.
        if (m_frameTexture) m_deadTextures.push_back(m_frameTexture);
        releaseTextures();
    }
}

double ImGuiPresenter::now() const { return m_options.clock ? m_options.clock->steady() : engine::now(); }

// ---- alerts and sheets ----

void ImGuiPresenter::showAlert(const Alert& alert, AlertCompletion completion) {
    auto modal = std::make_unique<Modal>();
    modal->title = presentableText(alert.title);
    modal->message = presentableText(alert.message);
    std::vector<Button> others;
    // An empty title is left out without shifting the others: of the titles A, empty and B, B
    // still answers kFirstOtherButtonIndex + 2.
    for (size_t i = 0; i < alert.otherButtonTitles.size(); ++i)
        if (std::string title = presentableLine(alert.otherButtonTitles[i]); !title.empty())
            others.push_back({static_cast<int>(i) + kFirstOtherButtonIndex, std::move(title)});
    std::string cancel = presentableLine(alert.cancelButtonTitle);
    // An alert without a button could not be answered, so it gets OK, which answers as the cancel
    // button.
    if (cancel.empty() && others.empty()) cancel = "OK";
    // Two buttons side by side with the cancel first, more stacked with it last.
    if (others.size() == 1 && !cancel.empty()) modal->buttons.push_back({kCancelButtonIndex, cancel});
    modal->buttons.insert(modal->buttons.end(), others.begin(), others.end());
    if (!cancel.empty() && !(others.size() == 1)) modal->buttons.push_back({kCancelButtonIndex, cancel});
    // Without a cancel button Escape does nothing and the user has to choose.
    modal->escapeIndex = cancel.empty() ? -1 : kCancelButtonIndex;
    // Enter presses the first of the other buttons, and the cancel button only where it stands
    // alone.
    modal->enterIndex = others.empty() ? kCancelButtonIndex : others.front().index;
    modal->completion = std::move(completion);
    log("alert '" + presentableLine(alert.title) + "': " + presentableLine(alert.message));
    enqueueModal(std::move(modal));
}

void ImGuiPresenter::showSheet(const Sheet& sheet, AlertCompletion completion) {
    auto modal = std::make_unique<Modal>();
    modal->sheet = true;
    modal->title = presentableText(sheet.title);
    for (const std::string& row : sheet.rows) modal->rows.push_back(presentableText(row));
    // drawModal takes rowLines[i] for rows[i] without a check, so both must have the same length.
    modal->rowLines.resize(modal->rows.size());
    for (size_t i = 0; i < sheet.buttons.size(); ++i)
        if (std::string title = presentableLine(sheet.buttons[i]); !title.empty())
            modal->buttons.push_back({static_cast<int>(i), std::move(title)});
    // As with alerts there is at least one button; here it answers 0.
    if (modal->buttons.empty()) modal->buttons.push_back({0, "OK"});
    // Escape answers 0 only if the first title was not empty. With the titles Close and Share,
    // Escape gives 0 and Enter gives 1; with a single button Enter presses that one.
    modal->escapeIndex = modal->buttons.front().index == 0 ? 0 : -1;
    modal->enterIndex = modal->buttons.size() > 1 ? modal->buttons[1].index : modal->buttons.front().index;
    modal->completion = std::move(completion);
    log("sheet '" + presentableLine(sheet.title) + "'");
    enqueueModal(std::move(modal));
}

void ImGuiPresenter::enqueueModal(std::unique_ptr<Modal> modal) {
    // A full queue answers at once, so the completion runs before showAlert or showSheet has
    // returned. Callers must be ready for that.
    if (m_modals.size() >= kMaxQueuedModals) {
        log("too many alerts waiting; '" + presentableLine(modal->title) + "' answered 0 unseen");
        if (modal->completion) modal->completion(0);
        return;
    }
    // The modal keeps its number while it moves up the queue, and the number is not shared with a
    // layer.
    modal->id = ++m_lastId;
    m_modals.push_back(std::move(modal));
    refresh();
}

std::optional<std::string> ImGuiPresenter::visibleModalTitle() const {
    if (m_modals.empty()) return std::nullopt;
    return m_modals.front()->title;
}

std::vector<std::string> ImGuiPresenter::visibleModalButtons() const {
    std::vector<std::string> titles;
    if (!m_modals.empty())
        for (const Button& button : m_modals.front()->buttons) titles.push_back(button.title);
    return titles;
}

std::optional<Rect> ImGuiPresenter::modalButtonRect(int buttonIndex) const {
    // The stored rectangles belong to the modal drawn last. Until the front one has been drawn
    // itself, they would be those of its predecessor.
    if (m_modals.empty() || m_drawnModal != m_modals.front()->id) return std::nullopt;
    for (const auto& [index, rect] : m_modalButtonRects)
        if (index == buttonIndex) return rect;
    return std::nullopt;
}

// ---- panels and activity overlays ----

PanelId ImGuiPresenter::showPanel(Panel panel) {
    // Panels and activities count against the same limit. A refused panel returns 0, and neither
    // its opened nor its closed callback is called.
    if (m_layers.size() >= kMaxLayers) {
        log("too many panels; '" + presentableLine(panel.title) + "' not shown");
        return 0;
    }
    auto layer = std::make_unique<Layer>();
    layer->isPanel = true;
    layer->id = ++m_lastId;
    layer->shownAt = now();
    // Chosen before the layer joins m_layers, since windowNumber looks for a number that none of
    // the layers there uses.
    layer->window = windowNumber();
    panel.title = presentableText(panel.title);
    // The body may be a long document and has a byte limit of its own.
    panel.text = presentableText(panel.text, kMaxPresentedDocumentBytes);
    for (std::string& cell : panel.tableHeader) cell = presentableLine(cell);
    for (Panel::TableRow& row : panel.tableRows)
        for (std::string& cell : row.cells) cell = presentableLine(cell);
    // Positions in the request are kept as indices, so skipping an empty title does not renumber
    // the buttons after it.
    for (size_t i = 0; i < panel.buttons.size(); ++i)
        if (std::string title = presentableLine(panel.buttons[i]); !title.empty())
            layer->buttons.push_back({static_cast<int>(i), std::move(title)});
    // A panel that cannot be closed otherwise keeps its close button.
    if (layer->buttons.empty() && panel.placement != Panel::Placement::Anchored) panel.closeButton = true;
    layer->panel = std::move(panel);
    // Copied out first, because the layer is moved into the stack on the next line.
    const PanelId id = layer->id;
    m_layers.push_back(std::move(layer));
    refresh();
    return id;
}

// The kind must match as well as the id, so an activity's id handed to a panel method finds
// nothing, and the other way round.
ImGuiPresenter::Layer* ImGuiPresenter::findLayer(uint64_t id, bool panel) const {
    for (const auto& layer : m_layers)
        if (layer->id == id && layer->isPanel == panel) return layer.get();
    return nullptr;
}

// Answers false for a panel that is already gone, so closing twice does no harm and the closed
// callback runs once.
bool ImGuiPresenter::closePanel(PanelId panel) {
    for (size_t i = 0; i < m_layers.size(); ++i)
        if (m_layers[i]->isPanel && m_layers[i]->id == panel) {
            removeLayer(i, true);
            return true;
        }
    return false;
}

bool ImGuiPresenter::isPanelShown(PanelId panel) const { return findLayer(panel, true) != nullptr; }

size_t ImGuiPresenter::panelCount() const {
    return static_cast<size_t>(
        std::count_if(m_layers.begin(), m_layers.end(), [](const auto& l) { return l->isPanel; }));
}

std::optional<Rect> ImGuiPresenter::panelRect(PanelId panel) const {
    const Layer* layer = findLayer(panel, true);
    // Before the first drawing the box has not been worked out.
    if (!layer || layer->fresh) return std::nullopt;
    return layer->box;
}

std::optional<Rect> ImGuiPresenter::panelButtonRect(PanelId panel, int buttonIndex) const {
    if (const Layer* layer = findLayer(panel, true))
        for (const auto& [index, rect] : layer->buttonRects)
            if (index == buttonIndex) return rect;
    return std::nullopt;
}

std::optional<Rect> ImGuiPresenter::panelCloseRect(PanelId panel) const {
    const Layer* layer = findLayer(panel, true);
    return layer ? layer->closeRect : std::nullopt;
}

// Takes a layer out of the stack and, if callClosed is set, tells the panel's owner. The order
// matters: opened if still owed, removal, refresh, then closed.
void ImGuiPresenter::removeLayer(size_t position, bool callClosed) {
    // A panel closed in the frame that first drew it hears that it opened before it
    // hears that it closed (one never drawn hears only the close).
    if (callClosed && m_layers[position]->isPanel && !m_layers[position]->fresh && !m_layers[position]->openedTold) {
        const uint64_t id = m_layers[position]->id;
        tellOpened(*m_layers[position]);
        // The callback may have closed it, or changed the stack.
        const auto it = std::find_if(m_layers.begin(), m_layers.end(), [id](const auto& l) { return l->id == id; });
        if (it == m_layers.end()) return;
        position = static_cast<size_t>(it - m_layers.begin());
    }
    // The layer leaves the stack before closed() runs, so the callback finds the panel gone and
    // may show another. The local pointer keeps the callback itself alive until it returns.
    std::unique_ptr<Layer> layer = std::move(m_layers[position]);
    m_layers.erase(m_layers.begin() + static_cast<std::ptrdiff_t>(position));
    // Only noted here, since a panel may be closed outside a frame; the GL call waits for
    // drawFrame.
    if (layer->texture) m_deadTextures.push_back(layer->texture);
    for (const Layer::RowTexture& row : layer->rowTextures)
        if (row.texture) m_deadTextures.push_back(row.texture);
    refresh();
    if (callClosed && layer->panel.closed) layer->panel.closed();
}

ActivityId ImGuiPresenter::showActivity(const std::string& text, bool fadeIn) {
    if (m_layers.size() >= kMaxLayers) {
        log("too many overlays; activity '" + presentableLine(text) + "' not shown");
        return 0;
    }
    auto layer = std::make_unique<Layer>();
    layer->id = ++m_lastId;
    layer->window = windowNumber();
    layer->text = presentableText(text);
    layer->shownAt = now();
    layer->fadeIn = fadeIn;
    const ActivityId id = layer->id;
    m_layers.push_back(std::move(layer));
    refresh();
    return id;
}

void ImGuiPresenter::setActivityText(ActivityId activity, const std::string& text) {
    if (Layer* layer = findLayer(activity, false)) layer->text = presentableText(text);
}

void ImGuiPresenter::setActivitySpinning(ActivityId activity, bool spinning) {
    if (Layer* layer = findLayer(activity, false)) layer->spinning = spinning;
}

void ImGuiPresenter::removeActivity(ActivityId activity) {
    // Returns right after the removal, because the positions have shifted. Activities have no
    // closed callback, hence false.
    for (size_t i = 0; i < m_layers.size(); ++i)
        if (!m_layers[i]->isPanel && m_layers[i]->id == activity) return removeLayer(i, false);
}

void ImGuiPresenter::removeAllActivities() {
    const size_t before = m_layers.size();
    // Erased without removeLayer, since drawing an activity makes no textures and nobody has to be
    // told.
    std::erase_if(m_layers, [](const auto& layer) { return !layer->isPanel; });
    if (m_layers.size() != before) refresh();
}

// The stack holds just two kinds, so what is not a panel is an activity.
size_t ImGuiPresenter::activityCount() const { return m_layers.size() - panelCount(); }

std::optional<std::string> ImGuiPresenter::activityText(ActivityId activity) const {
    if (const Layer* layer = findLayer(activity, false)) return layer->text;
    return std::nullopt;
}

float ImGuiPresenter::activityOpacity(ActivityId activity) const {
    const Layer* layer = findLayer(activity, false);
    if (!layer) return 0;
    if (!layer->fadeIn) return 1;
    // Eased rather than linear: after a quarter of the fade time the opacity is about 0.15, at
    // half time 0.5, and from the end on it stays 1.
    return easeInOut(static_cast<float>((now() - layer->shownAt) / kActivityFadeSeconds));
}

// With the numbers 0, 1 and 2 in use and the layer of 1 removed, the next layer gets 1. A reused
// window still has its old scroll position, which is why fresh layers reset it.
unsigned ImGuiPresenter::windowNumber() {
    // The lowest number no layer uses: ImGui keeps every window it ever saw, so
    // names are reused rather than made anew for each layer.
    for (unsigned n = 0;; ++n)
        if (std::none_of(m_layers.begin(), m_layers.end(), [n](const auto& l) { return l->window == n; })) return n;
}

// ---- frames ----

void ImGuiPresenter::refresh() {
    const bool showing = isShowingAnything();
    if (showing) {
        // addClient ignores a client it already has, and scheduleOwnFrame ignores a call while its
        // timer runs, so refresh may be called after any change.
        m_layer.addClient(this);
        scheduleOwnFrame();
    } else if (!m_backdrop && !(m_ownFrameShowedSomething && m_ownFrameTimer)) {
        // Kept while a frame of its own must still take the last thing off the screen.
        m_layer.removeClient(this);
    }
}

void ImGuiPresenter::scheduleOwnFrame() {
    // One timer at a time. Without a run loop or a view there are no frames of the presenter's
    // own, and what is shown waits for the game's frames.
    if (m_ownFrameTimer || !m_options.runLoop || !m_options.view) return;
    m_ownFrameTimer = m_options.runLoop->after(kOwnFramePeriod, [this] { ownFrameDue(); });
}

void ImGuiPresenter::ownFrameDue() {
    // The timer fires once and is spent; with the old number left here scheduleOwnFrame would
    // refuse to start the next.
    m_ownFrameTimer = 0;
    const bool showing = isShowingAnything();
    // When the last panel goes, the flag is still set from the frame that showed it. One frame is
    // then drawn without it, which clears the flag, and the client is removed below.
    if (showing || m_ownFrameShowedSomething) drawOwnFrame();
    // Asked again, since callbacks at the end of the frame may have closed or opened something.
    if (isShowingAnything()) {
        scheduleOwnFrame();
    } else if (m_ownFrameShowedSomething) {
        // The screen still shows what went: one more frame.
        scheduleOwnFrame();
    } else if (!m_backdrop) {
        m_layer.removeClient(this);
    }
}

void ImGuiPresenter::setBackdrop(std::function<void()> backdrop) {
    m_backdrop = std::move(backdrop);
    if (m_backdrop) m_layer.addClient(this);
    // If the backdrop was taken away and nothing shows, this also takes the presenter off the
    // layer.
    refresh();
}

void ImGuiPresenter::setOwnFramesPaused(bool paused) {
    m_ownFramesPaused = paused;
    // The timer may have run out during the pause, so it is started again if needed.
    if (!paused && isShowingAnything()) scheduleOwnFrame();
}

void ImGuiPresenter::keepGameFrame(int pixelWidth, int pixelHeight) {
    if (pixelWidth <= 0 || pixelHeight <= 0) return;
    // The bound texture is remembered and put back at the end.
    GLint bound = 0;
    ENGINE_GL(glGetIntegerv, GL_TEXTURE_BINDING_2D, &bound);
    // The texture only grows. A frame of 1136 x 640 gets 2048 x 1024, and a smaller frame later
    // uses a corner of it.
    if (!m_frameTexture || pixelWidth > m_frameTextureWidth || pixelHeight > m_frameTextureHeight) {
        if (m_frameTexture) ENGINE_GL(glDeleteTextures, 1, &m_frameTexture);
        // Powers of two, which every ES 1.1 context samples; RGB, so that the
        // partial alpha a frame may leave reads as opaque.
        m_frameTextureWidth = nextPowerOfTwo(pixelWidth);
        m_frameTextureHeight = nextPowerOfTwo(pixelHeight);
        m_frameTexture = newTexture(GL_RGB, m_frameTextureWidth, m_frameTextureHeight, GL_NEAREST);
    } else {
        ENGINE_GL(glBindTexture, GL_TEXTURE_2D, m_frameTexture);
    }
    // Reads the bound framebuffer, so it has to run after the game drew and before the overlay
    // does; otherwise the panels would end up in the picture behind them.
    ENGINE_GL(glCopyTexSubImage2D, GL_TEXTURE_2D, 0, 0, 0, 0, 0, pixelWidth, pixelHeight);
    // The engine's renderer caches this unit's binding.
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, static_cast<GLuint>(bound));
    // The frame's own size, from which drawImGui works out the used part of the larger texture.
    m_frameWidth = pixelWidth;
    m_frameHeight = pixelHeight;
    m_frameKept = true;
    ++m_keptFrames;
}

// Needs the GL context current. The destructor also queues m_frameTexture, whose member is cleared
// so that no deleted name stays behind.
void ImGuiPresenter::releaseTextures() {
    if (m_deadTextures.empty()) return;
    for (unsigned& texture : m_deadTextures)
        if (texture == m_frameTexture) m_frameTexture = 0;
    ENGINE_GL(glDeleteTextures, static_cast<GLsizei>(m_deadTextures.size()), m_deadTextures.data());
    m_deadTextures.clear();
}

void ImGuiPresenter::drawFrame(int pixelWidth, int pixelHeight, float pixelsPerPoint) {
    // Deleted before the new frame starts, when no draw data of this frame can name them yet.
    releaseTextures();
    m_layer.drawFrame(pixelWidth, pixelHeight, pixelsPerPoint);
}

void ImGuiPresenter::draw(platform::GLView& view) {
    // A delegate that can draw its last frame again is asked to when a frame of
    // the presenter's own needs it: a copy on every frame would cost each frame a
    // wait for the GPU.
    const platform::GLViewDelegate* delegate = view.currentDelegate();
    if (delegate && delegate->implementsRedrawLastFrame())
        m_frameKept = false;
    else
        keepGameFrame(view.pixelWidth(), view.pixelHeight());
    const float scale = view.pointWidth() > 0 ? static_cast<float>(view.pixelWidth()) / view.pointWidth() : 1.0f;
    // The game has just drawn over whatever a frame of the presenter's own had left on the screen,
    // so no extra frame is needed to clear it.
    m_ownFrameShowedSomething = false;
    drawFrame(view.pixelWidth(), view.pixelHeight(), scale);
}

// Draws, and presents, the kept game picture with the presenter's layers over it. False means that
// nothing was drawn: there is no view or renderer, own frames are paused, or the view is animating
// and calls draw() itself.
bool ImGuiPresenter::drawOwnFrame() {
    platform::GLView* view = m_options.view;
    if (!view || !view->renderer() || view->isAnimationStarted() || m_ownFramesPaused) return false;
    const int width = view->pixelWidth(), height = view->pixelHeight();
    // The context current and the framebuffer of the view's frames bound.
    view->renderer()->prepareRenderBuffer();
    view->waitForFrameBefore();
    platform::GLViewDelegate* delegate = view->currentDelegate();
    // The game's last frame is drawn again only once. The copy then serves the following own
    // frames, until draw() marks it as out of date.
    if (!m_frameKept && delegate && delegate->implementsRedrawLastFrame()) {
        if (delegate->redrawLastFrame(*view)) keepGameFrame(width, height);
    }
    // glClear obeys the scissor box, so a box left over from the game would leave part of the old
    // picture. The black stays visible only if no game picture could be kept.
    ENGINE_GL(glDisable, GL_SCISSOR_TEST);
    ENGINE_GL(glViewport, 0, 0, width, height);
    ENGINE_GL(glClearColor, 0, 0, 0, 1);
    ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
    // Taken before the drawing, because a press handled at its end may close the last panel while
    // the screen still shows it.
    const bool showing = isShowingAnything();
    // Tells drawImGui to lay the kept picture underneath; in the game's own frames that picture is
    // already in the framebuffer.
    m_drawingOwnFrame = true;
    // Drawn with this presenter as the layer's client even when nothing shows: the bare game frame.
    m_layer.addClient(this);
    const float scale = view->pointWidth() > 0 ? static_cast<float>(width) / view->pointWidth() : 1.0f;
    drawFrame(width, height, scale);
    m_drawingOwnFrame = false;
    // Asked anew, since a callback may have shown something during drawFrame.
    if (!isShowingAnything() && !m_backdrop) m_layer.removeClient(this);
    // The engine's after-present step does not run for a frame of the presenter's.
    view->presentWithoutAfterPresentWork();
    ++m_ownFrames;
    // Lets ownFrameDue know whether one more frame is needed to take things off the screen.
    m_ownFrameShowedSomething = showing;
    return true;
}

bool ImGuiPresenter::handleEvent(const SDL_Event& event) {
    // With nothing showing the game keeps its input.
    if (!isShowingAnything()) return false;
    switch (event.type) {
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP:
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        // The layer's own answer is ignored. A key that ImGui has no use for must still not reach
        // the game behind an alert.
        case SDL_TEXTINPUT: m_layer.handleEvent(event); return true;
        default: return false;
    }
}

// ---- drawing ----

void ImGuiPresenter::drawImGui(ImGuiLayer&) {
    const ImGuiIO& io = ImGui::GetIO();
    if (m_drawingOwnFrame && m_frameKept) {
        // Only the used corner of the texture is drawn: 1136 pixels of a 2048 wide texture give u
        // = 0.555.
        const float u = static_cast<float>(m_frameWidth) / static_cast<float>(m_frameTextureWidth);
        const float v = static_cast<float>(m_frameHeight) / static_cast<float>(m_frameTextureHeight);
        // Rows of the copy run from the bottom.
        ImGui::GetBackgroundDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(m_frameTexture)),
                                                 ImVec2(0, 0), io.DisplaySize, ImVec2(0, v), ImVec2(u, 0));
    }
    if (m_bodyFont) ImGui::PushFont(m_bodyFont);
    if (m_backdrop) m_backdrop();
    for (size_t i = 0; i < m_layers.size(); ++i) {
        Layer& layer = *m_layers[i];
        // Only the last layer takes input, and none does while a modal shows. An activity counts
        // as a layer here, so it blocks the panels below it.
        const bool isTop = m_modals.empty() && i + 1 == m_layers.size();
        if (layer.isPanel)
            drawPanel(layer, isTop);
        else
            drawActivity(layer);
    }
    // Only the front of the queue is drawn; the others wait until it has been answered.
    if (!m_modals.empty()) drawModal(*m_modals.front(), true);
    if (m_bodyFont) ImGui::PopFont();
}

// Opens a window without looks of its own over the whole view, in which the caller then draws
// freely. Each call needs an ImGui::End from the caller.
void ImGuiPresenter::beginLayerWindow(const char* name, bool isTop, bool fresh) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    // Window names are reused, and ImGui would bring back the scroll position of the layer that
    // had the name before.
    if (fresh) ImGui::SetNextWindowScroll(ImVec2(0, 0));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                             ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    // Covered layers are still drawn but no longer react to the pointer.
    if (!isTop) flags |= ImGuiWindowFlags_NoInputs;
    ImGui::Begin(name, nullptr, flags);
    // Layers stack in the order drawn, whatever ImGui's focus did.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
}

// Draws a row or a stack of buttons and reports each one's rectangle to `placed`, active or not.
// Presses reach `pressed` only while `active` is true; otherwise the titles are grey. Side by side
// the width is divided by the number of buttons, so the list must not be empty.
void ImGuiPresenter::drawButtons(const std::vector<Button>& buttons, float x, float y, float width, bool sideBySide,
                                 const std::function<void(int, const Rect&)>& placed,
                                 const std::function<void(int)>& pressed, bool active) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImFont* font = m_titleFont ? m_titleFont : ImGui::GetFont();
    const float size = m_titleFont ? kTitlePoints : ImGui::GetFontSize();
    const float each = sideBySide ? width / static_cast<float>(buttons.size()) : width;
    for (size_t i = 0; i < buttons.size(); ++i) {
        const float bx = sideBySide ? x + each * static_cast<float>(i) : x;
        const float by = sideBySide ? y : y + kButtonHeight * static_cast<float>(i);
        ImGui::SetCursorScreenPos(ImVec2(bx, by));
        // The buttons all have the same label, so their index has to tell them apart for ImGui.
        ImGui::PushID(buttons[i].index);
        // The title is drawn as it is: a label of ImGui's would read "##" as an identifier.
        if (ImGui::InvisibleButton("button", ImVec2(each, kButtonHeight)) && active) pressed(buttons[i].index);
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        if (ImGui::IsItemActive())
            draw->AddRectFilled(min, max, IM_COL32(0, 0, 0, 30));
        else if (ImGui::IsItemHovered())
            draw->AddRectFilled(min, max, IM_COL32(0, 0, 0, 12));
        draw->AddLine(ImVec2(bx, by), ImVec2(bx + each, by), kSeparator);
        // A line between neighbours; the first button has none at its left.
        if (sideBySide && i > 0) draw->AddLine(ImVec2(bx, by), ImVec2(bx, by + kButtonHeight), kSeparator);
        const std::string& title = buttons[i].title;
        // A title 200 points wide on a button of 135 would start at -32.5. It starts at the margin
        // of 4 instead, and the clip rectangle cuts its end. Rounding down puts the text on whole
        // points.
        const float tx = std::floor(bx + std::max(kButtonTextMargin, (each - textWidth(font, size, title)) / 2));
        draw->PushClipRect(min, max, true);
        draw->AddText(font, size, ImVec2(tx, std::floor(by + (kButtonHeight - size) / 2)),
                      active ? kBlue : gray(0.6f, 1), title.c_str());
        draw->PopClipRect();
        placed(buttons[i].index, rectOf(min, max));
        ImGui::PopID();
    }
}

void ImGuiPresenter::drawModal(Modal& modal, bool isTop) {
    const ImGuiIO& io = ImGui::GetIO();
    // One fixed name is enough, since one modal is drawn at a time; the fresh flag resets the
    // scroll position for the next.
    beginLayerWindow("##presenter_modal", isTop, modal.fresh);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(0, 0), io.DisplaySize, gray(0, kDim));

    ImFont* titleFont = m_titleFont ? m_titleFont : ImGui::GetFont();
    ImFont* bodyFont = ImGui::GetFont();
    const float titleSize = m_titleFont ? kTitlePoints : ImGui::GetFontSize();
    const float bodySize = ImGui::GetFontSize();
    // A view 320 points wide leaves 300 between the margins, enough for a sheet's full 300 and an
    // alert's 270. Narrower views narrow the box.
    const float width = std::min(modal.sheet ? kSheetWidth : kModalWidth, io.DisplaySize.x - 2 * kMargin);
    // At least 1, since the text is wrapped to this width and the scrolling child is made with it.
    const float inner = std::max(width - 2 * kModalPadding, 1.0f);
    const std::vector<std::string>& titleLines = modal.titleLines.of(titleFont, titleSize, modal.title, inner);
    // The line spacing of 1.2 returns where the title is drawn; both must change together, or the
    // text below shifts.
    const float titleHeight = static_cast<float>(titleLines.size()) * titleSize * 1.2f;
    // The message (or the rows) scrolls when the box would not fit the view.
    float textHeight = 0;
    // An empty row counts as one line, matching the blank line that drawLines puts in for it. The
    // factor 1.25 must equal lineHeight below.
    if (modal.sheet) {
        for (size_t i = 0; i < modal.rows.size(); ++i)
            textHeight += static_cast<float>(std::max<size_t>(
                              modal.rowLines[i].of(bodyFont, bodySize, modal.rows[i], inner).size(), 1)) *
                          bodySize * 1.25f;
    } else {
        textHeight = static_cast<float>(modal.messageLines.of(bodyFont, bodySize, modal.message, inner).size()) *
                     bodySize * 1.25f;
    }
    // Two buttons side by side when both titles fit their half, else stacked.
    ImFont* buttonFont = m_titleFont ? m_titleFont : ImGui::GetFont();
    const float buttonSize = m_titleFont ? kTitlePoints : ImGui::GetFontSize();
    // On a box of 270 points each half has 135, so both titles may be up to 127 wide with 4 points
    // kept at each side.
    const bool sideBySide =
        modal.buttons.size() == 2 && std::all_of(modal.buttons.begin(), modal.buttons.end(), [&](const Button& b) {
            return textWidth(buttonFont, buttonSize, b.title) + 2 * kButtonTextMargin <= width / 2;
        });
    const float buttonsHeight = kButtonHeight * (sideBySide ? 1.0f : static_cast<float>(modal.buttons.size()));
    // The gap appears only between a title and a text that both exist.
    const float gap = titleHeight > 0 && textHeight > 0 ? 6 : 0;
    const float fixed = 2 * kModalPadding + titleHeight + gap + buttonsHeight;
    // In a view 320 points high with 100 points of fixed parts, the text gets at most 320 - 20 -
    // 100 = 200 points and scrolls beyond that. Title and buttons keep their full height, so the
    // answer stays in reach.
    const float shownText = std::max(0.0f, std::min(textHeight, io.DisplaySize.y - 2 * kMargin - fixed));
    const float height = fixed + shownText;
    const float x = std::floor((io.DisplaySize.x - width) / 2);
    const float y = std::floor(std::max(kMargin, (io.DisplaySize.y - height) / 2));
    draw->AddRectFilled(ImVec2(x, y), ImVec2(x + width, y + height), gray(0.97f, 1), kModalRounding);

    float cursor = y + kModalPadding;
    for (const std::string& line : titleLines) {
        const float lx = x + (width - textWidth(titleFont, titleSize, line)) / 2;
        draw->AddText(titleFont, titleSize, ImVec2(std::floor(lx), cursor), IM_COL32(0, 0, 0, 255), line.c_str());
        cursor += titleSize * 1.2f;
    }
    cursor += gap;
    if (shownText > 0) {
        ImGui::SetCursorScreenPos(ImVec2(x + kModalPadding, cursor));
        // The child keeps a scroll position of its own, so it must be reset as well as the
        // window's.
        if (modal.fresh) ImGui::SetNextWindowScroll(ImVec2(0, 0));
        ImGui::BeginChild("text", ImVec2(inner, shownText), false,
                          isTop ? ImGuiWindowFlags_None : ImGuiWindowFlags_NoInputs);
        const float lineHeight = bodySize * 1.25f;
        auto drawLines = [&](const std::vector<std::string>& lines, bool centred) {
            for (const std::string& line : lines) {
                const ImVec2 at = ImGui::GetCursorScreenPos();
                const float lx = centred ? (inner - textWidth(bodyFont, bodySize, line)) / 2 : 0;
                ImGui::GetWindowDrawList()->AddText(bodyFont, bodySize, ImVec2(std::floor(at.x + lx), at.y),
                                                    IM_COL32(0, 0, 0, 255), line.c_str());
                // Text added to the draw list does not move ImGui's cursor. This empty item does,
                // and it gives the child the height it scrolls over.
                ImGui::Dummy(ImVec2(inner, lineHeight));
            }
            if (lines.empty()) ImGui::Dummy(ImVec2(inner, lineHeight));
        };
        // The lines were wrapped when the heights were measured above, so they are read here
        // without wrapping again.
        if (modal.sheet)
            for (size_t i = 0; i < modal.rows.size(); ++i) drawLines(modal.rowLines[i].lines, false);
        else
            drawLines(modal.messageLines.lines, true);
        ImGui::EndChild();
    }
    const float buttonsTop = y + height - buttonsHeight;
    // Stored together with the rectangles, so that modalButtonRect can tell whose they are.
    m_drawnModal = modal.id;
    m_modalButtonRects.clear();
    const uint64_t id = modal.id;
    drawButtons(
        modal.buttons, x, buttonsTop, width, sideBySide,
        [this](int index, const Rect& rect) { m_modalButtonRects.emplace_back(index, rect); },
        [this, id](int index) {
            m_actions.push_back({Action::ModalButton, id, index});
        });
    if (isTop) {
        // The false turns off key repeat: a key held down must not go on to answer the next alert
        // in the queue.
        const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
        // A click and a key in the same frame note two actions; frameDrawn drops the second, as
        // the modal has left the queue by then.
        if (enter && modal.enterIndex >= 0) m_actions.push_back({Action::ModalButton, id, modal.enterIndex});
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) && modal.escapeIndex >= 0)
            m_actions.push_back({Action::ModalButton, id, modal.escapeIndex});
    }
    modal.fresh = false;
    ImGui::End();
}

// Uploads the panel's picture the first time the panel is drawn, when GL is ready for it. Returns
// 0 for a panel without a picture and for a refused one.
unsigned ImGuiPresenter::textureOf(Layer& layer) {
    if (layer.texture || layer.imageRefused || !layer.panel.image) return layer.texture;
    layer.texture = uploadImage(layer, *layer.panel.image, layer.textureU, layer.textureV);
    layer.imageRefused = layer.texture == 0;
    return layer.texture;
}

unsigned ImGuiPresenter::rowTextureOf(Layer& layer, const std::shared_ptr<const PanelImage>& image, float& u,
                                      float& v) {
    // Rows that share a picture share its texture. Since the address decides, a changed picture
    // has to come as a new PanelImage to be uploaded.
    for (const Layer::RowTexture& row : layer.rowTextures)
        if (row.image == image) {
            u = row.u;
            v = row.v;
            return row.texture;
        }
    Layer::RowTexture row{image, 0, 1, 1};
    // A refused picture is remembered too (texture 0), so it is not tried at every frame.
    row.texture = uploadImage(layer, *image, row.u, row.v);
    layer.rowTextures.push_back(row);
    u = row.u;
    v = row.v;
    return row.texture;
}

unsigned ImGuiPresenter::uploadImage(const Layer& layer, const PanelImage& image, float& u, float& v) {
    // The byte count must match exactly, or GL would read past the end of the data: 100 x 50
    // pixels need 20000 bytes.
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxImageSide || image.height > kMaxImageSide ||
        image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
        log("panel '" + presentableLine(layer.panel.title) + "': image refused (" + std::to_string(image.width) + "x" +
            std::to_string(image.height) + ", " + std::to_string(image.rgba.size()) + " bytes)");
        return 0;
    }
    // The picture fills one corner of a power-of-two texture. The rest stays undefined, so drawing
    // must stop at the u and v given back.
    const int width = nextPowerOfTwo(image.width), height = nextPowerOfTwo(image.height);
    GLint bound = 0;
    ENGINE_GL(glGetIntegerv, GL_TEXTURE_BINDING_2D, &bound);
    const GLuint texture = newTexture(GL_RGBA, width, height, GL_LINEAR);
    ENGINE_GL(glPixelStorei, GL_UNPACK_ALIGNMENT, 1);
    ENGINE_GL(glTexSubImage2D, GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE,
              image.rgba.data());
    // 4 is GL's default, put back for other uploads.
    ENGINE_GL(glPixelStorei, GL_UNPACK_ALIGNMENT, 4);
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, static_cast<GLuint>(bound));
    u = static_cast<float>(image.width) / static_cast<float>(width);
    v = static_cast<float>(image.height) / static_cast<float>(height);
    return texture;
}

// Draws a panel's list into a scrolling child and notes which row was pressed. The caller must
// have checked that panel.rows is set.
void ImGuiPresenter::drawRows(Layer& layer, bool isTop, const Rect& area) {
    const Panel& panel = layer.panel;
    // Asked for at each frame, so the list may change while it shows. A pressed row is reported by
    // its position in the list of that frame.
    const std::vector<PanelRow> rows = panel.rows();
    layer.rowRects.clear();
    ImGui::SetCursorScreenPos(ImVec2(area.x, area.y));
    if (layer.fresh) ImGui::SetNextWindowScroll(ImVec2(0, 0));
    ImGui::BeginChild("rows", ImVec2(area.width, area.height), false,
                      isTop ? ImGuiWindowFlags_None : ImGuiWindowFlags_NoInputs);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Taken inside the child, so it already contains the scroll offset; the rows and their
    // rectangles move with it.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImFont* titleFont = m_titleFont ? m_titleFont : ImGui::GetFont();
    ImFont* bodyFont = m_bodyFont ? m_bodyFont : ImGui::GetFont();
    // In an area 300 points wide the margin ends at 149.5, which leaves a row at least 1 point
    // wide. ImGui does not accept an invisible button without a size; the height below has the
    // same lower limit.
    const float margin = std::clamp(panel.rowMargin, 0.0f, std::max(0.0f, (area.width - 1) / 2));
    const float height = std::max(1.0f, panel.rowHeight - panel.rowGap);
    // With a rowHeight of 60 and a rowGap of 5, rows are 55 points high and start 10 + 60 = 70
    // apart.
    const float step = kRowHeaderHeight + std::max(1.0f, panel.rowHeight);
    const uint64_t id = layer.id;
    for (size_t i = 0; i < rows.size(); ++i) {
        const PanelRow& row = rows[i];
        const ImVec2 min(origin.x + margin, origin.y + kRowHeaderHeight + step * static_cast<float>(i));
        const ImVec2 max(origin.x + area.width - margin, min.y + height);
        // The row's shadow, 5 points down and right.
        draw->AddRectFilled(ImVec2(min.x + 5, min.y + 5), ImVec2(max.x + 5, max.y + 5), gray(0, 0.25f), kRowRounding);
        float u = 1, v = 1;
        // A row with a usable picture shows just that; titles and spinner are drawn only without
        // one.
        const unsigned texture = row.image ? rowTextureOf(layer, row.image, u, v) : 0;
        if (texture) {
            draw->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), min, max, ImVec2(0, 0),
                                  ImVec2(u, v), IM_COL32_WHITE, kRowRounding);
        } else {
            draw->AddRectFilled(min, max, gray(0.2f, 1), kRowRounding);
            draw->AddRect(min, max, gray(0.33f, 1), kRowRounding, ImDrawFlags_None, 4);
            const float titleSize = kRowTitlePoints;
            const float textLeft = min.x + 16;
            const bool two = !row.subtitle.empty();
            // In a row 55 points high the middle is at 27.5. A lone title starts at 17, and one
            // with a subtitle at 5, so that both lines sit around the middle.
            const float titleTop = std::floor((min.y + max.y) / 2 - (two ? titleSize + 2 : titleSize / 2));
            draw->PushClipRect(min, max, true);
            draw->AddText(titleFont, titleSize, ImVec2(textLeft, titleTop), gray(1, 1), row.title.c_str());
            if (two)
                draw->AddText(bodyFont, kBodyPoints, ImVec2(textLeft, titleTop + titleSize + 4), gray(1, 1),
                              row.subtitle.c_str());
            if (row.spinner) {
                const ImVec2 centre(max.x - 10 - kSpinnerRadius, (min.y + max.y) / 2);
                // One turn a second, with a gap of a quarter circle. The fraction is taken in
                // double before the cast, because a large clock value would turn jerkily as a
                // float.
                const float turn = static_cast<float>(std::fmod(now(), 1.0)) * 2 * kPi;
                draw->PathArcTo(centre, kRowSpinnerRadius, turn, turn + 1.5f * kPi, 24);
                draw->PathStroke(gray(1, 1), ImDrawFlags_None, kSpinnerThickness * 0.6f);
            }
            draw->PopClipRect();
        }
        if (row.badge) {
            float bu = 1, bv = 1;
            const unsigned badge = rowTextureOf(layer, row.badge, bu, bv);
            // The badge's pixels are taken as points, so it is not scaled to the row.
            const float w = static_cast<float>(row.badge->width), h = static_cast<float>(row.badge->height);
            if (badge)
                draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(badge)), ImVec2(max.x - w, min.y),
                               ImVec2(max.x, min.y + h), ImVec2(0, 0), ImVec2(bu, bv));
        }
        ImGui::SetCursorScreenPos(min);
        // The position makes the identifier, which keeps the rows apart even if their titles are
        // the same.
        const std::string button = "##row" + std::to_string(i);
        if (ImGui::InvisibleButton(button.c_str(), ImVec2(max.x - min.x, max.y - min.y)))
            m_actions.push_back({Action::PanelRow, id, static_cast<int>(i)});
        // Recorded for rows scrolled out of sight too, so a rectangle may lie outside the panel.
        layer.rowRects.emplace_back(static_cast<int>(i), Rect{min.x, min.y, max.x - min.x, max.y - min.y});
    }
    // Drawing leaves the cursor at the last row. An item at the real end sets the scroll height:
    // three rows 70 apart end at 3 * 70 + 10 = 220.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + step * static_cast<float>(rows.size()) + kRowHeaderHeight));
    ImGui::Dummy(ImVec2(1, 1));
    ImGui::EndChild();
}

std::optional<Rect> ImGuiPresenter::panelRowRect(PanelId panel, int row) const {
    const Layer* layer = findLayer(panel, true);
    if (!layer) return std::nullopt;
    for (const auto& [index, rect] : layer->rowRects)
        if (index == row) return rect;
    return std::nullopt;
}

// Draws one panel from top to bottom: box, title bar, buttons, picture, table, then the list or
// the text. The buttons are placed before the content, because their top edge limits how far the
// rest may reach.
void ImGuiPresenter::drawPanel(Layer& layer, bool isTop) {
    const ImGuiIO& io = ImGui::GetIO();
    const Panel& panel = layer.panel;
    const std::string name = "##presenter_layer" + std::to_string(layer.window);
    beginLayerWindow(name.c_str(), isTop, layer.fresh);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (panel.dimsBackground) draw->AddRectFilled(ImVec2(0, 0), io.DisplaySize, gray(0, kDim));

    // The box.
    Size size = panel.size.isZero() ? kDefaultPanelSize : panel.size;
    // The upper limit is held at 1 or more, since std::clamp needs its limits in order even in a
    // tiny view.
    size.width = std::clamp(size.width, 1.0f, std::max(1.0f, io.DisplaySize.x - 2 * kMargin));
    size.height = std::clamp(size.height, 1.0f, std::max(1.0f, io.DisplaySize.y - 2 * kMargin));
    Rect box{0, 0, io.DisplaySize.x, io.DisplaySize.y};
    if (panel.placement == Panel::Placement::Centered) {
        box = {std::floor((io.DisplaySize.x - size.width) / 2), std::floor((io.DisplaySize.y - size.height) / 2),
               size.width, size.height};
    } else if (panel.placement == Panel::Placement::Anchored) {
        const Rect& a = panel.anchor;
        // Each allowed side is taken only if the box fits there. With an anchor from 100 to 130
        // and a box 200 high, the space below ends at 336, too far for a view of 320, so the next
        // side is tried. The side for the right arrow comes last and is not measured; with no
        // usable arrow the box covers the anchor.
        const float centreX = a.x + a.width / 2 - size.width / 2, centreY = a.y + a.height / 2 - size.height / 2;
        // The side the arrow allows: below (arrow up), above, right (arrow left), left.
        if ((panel.arrows & kArrowUp) && a.y + a.height + kPopoverGap + size.height <= io.DisplaySize.y)
            box = {centreX, a.y + a.height + kPopoverGap, size.width, size.height};
        else if ((panel.arrows & kArrowDown) && a.y - kPopoverGap - size.height >= 0)
            box = {centreX, a.y - kPopoverGap - size.height, size.width, size.height};
        else if ((panel.arrows & kArrowLeft) && a.x + a.width + kPopoverGap + size.width <= io.DisplaySize.x)
            box = {a.x + a.width + kPopoverGap, centreY, size.width, size.height};
        else if (panel.arrows & kArrowRight)
            box = {a.x - kPopoverGap - size.width, centreY, size.width, size.height};
        else
            box = {centreX, centreY, size.width, size.height};
        // Pushes the box back inside the margins. In a view too small for it the left and top
        // edges win.
        box.x = std::floor(std::clamp(box.x, kMargin, std::max(kMargin, io.DisplaySize.x - kMargin - box.width)));
        box.y = std::floor(std::clamp(box.y, kMargin, std::max(kMargin, io.DisplaySize.y - kMargin - box.height)));
    }
    layer.box = box;
    const bool full = panel.placement == Panel::Placement::FullWindow;
    const float rounding = full ? 0 : kPanelRounding;
    draw->AddRectFilled(ImVec2(box.x, box.y), ImVec2(box.x + box.width, box.y + box.height), gray(1, 1), rounding);

    // The title bar: the title centred, Close at the right. A panel with neither
    // (a popover's list) has no bar: an empty one would only take its room.
    ImFont* titleFont = m_titleFont ? m_titleFont : ImGui::GetFont();
    const float titleSize = m_titleFont ? kTitlePoints : ImGui::GetFontSize();
    const bool titleBar = panel.closeButton || !panel.title.empty();
    if (titleBar) {
        draw->AddRectFilled(ImVec2(box.x, box.y), ImVec2(box.x + box.width, box.y + kTitleBarHeight), gray(0.96f, 1),
                            rounding, ImDrawFlags_RoundCornersTop);
        draw->AddLine(ImVec2(box.x, box.y + kTitleBarHeight), ImVec2(box.x + box.width, box.y + kTitleBarHeight),
                      kSeparator);
    }
    const uint64_t id = layer.id;
    float closeWidth = 0;
    // Cleared at each drawing, so that a panel without Close gives no rectangle.
    layer.closeRect.reset();
    if (panel.closeButton) {
        closeWidth = 70;
        drawButtons(
            {{-1, "Close"}}, box.x + box.width - closeWidth, box.y, closeWidth, true,
            [&layer](int, const Rect& rect) { layer.closeRect = rect; },
            [this, id](int) {
                m_actions.push_back({Action::PanelClose, id, -1});
            });
    }
    // Close stands only at the right, but its 70 points are taken off both sides to keep the title
    // centred: 320 points leave 180, or 288 without the button.
    const float titleRoom = std::max(1.0f, box.width - 2 * std::max(closeWidth, kModalPadding));
    const std::vector<std::string>& titleLines = layer.titleLines.of(titleFont, titleSize, panel.title, titleRoom);
    if (!titleLines.empty()) {
        // The bar has room for one line, so a longer title ends where it would have wrapped.
        const std::string& line = titleLines.front();
        const float lx = box.x + (box.width - textWidth(titleFont, titleSize, line)) / 2;
        ImGui::PushClipRect(ImVec2(box.x, box.y), ImVec2(box.x + box.width - closeWidth, box.y + kTitleBarHeight),
                            true);
        draw->AddText(titleFont, titleSize, ImVec2(std::floor(lx), box.y + (kTitleBarHeight - titleSize) / 2),
                      IM_COL32(0, 0, 0, 255), line.c_str());
        ImGui::PopClipRect();
    }

    // The buttons along the bottom.
    const float buttonsTop = box.y + box.height - (layer.buttons.empty() ? 0 : kButtonHeight);
    layer.buttonRects.clear();
    // The last argument keeps the buttons grey and without effect until buttonsInactiveFor seconds
    // have passed since the panel was shown.
    if (!layer.buttons.empty())
        drawButtons(
            layer.buttons, box.x, buttonsTop, box.width, true,
            [&layer](int index, const Rect& rect) { layer.buttonRects.emplace_back(index, rect); },
            [this, id](int index) {
                m_actions.push_back({Action::PanelButton, id, index});
            },
            now() - layer.shownAt >= panel.buttonsInactiveFor);

    // The image, then the text.
    float cursor = box.y + (titleBar ? kTitleBarHeight : 0) + kModalPadding / 2;
    const float inner = std::max(1.0f, box.width - 2 * kModalPadding);
    if (const unsigned texture = textureOf(layer)) {
        const PanelImage& image = *panel.image;
        // The picture gets at most half the height above the buttons and is not enlarged. At 600 x
        // 300 with 288 points of width and 120 of height, the smallest factor is 0.4, which gives
        // 240 x 120.
        const float room = std::max(0.0f, (buttonsTop - cursor) * 0.5f);
        const float scale =
            std::min({1.0f, inner / static_cast<float>(image.width), room / static_cast<float>(image.height)});
        const float w = static_cast<float>(image.width) * scale, h = static_cast<float>(image.height) * scale;
        const float ix = std::floor(box.x + (box.width - w) / 2);
        draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), ImVec2(ix, cursor),
                       ImVec2(ix + w, cursor + h), ImVec2(0, 0), ImVec2(layer.textureU, layer.textureV));
        cursor += h + kModalPadding / 2;
    }
    if (!panel.tableHeader.empty() || !panel.tableRows.empty()) cursor = drawPanelTable(panel, box, cursor, buttonsTop);
    // What is left between the content so far and the buttons. With a point or less, list and text
    // are skipped.
    const float textHeight = buttonsTop - kModalPadding / 2 - cursor;
    // A list takes the place of the text if a panel has both.
    if (panel.rows && textHeight > 1) {
        drawRows(layer, isTop, {box.x, cursor, box.width, textHeight});
    } else if (!panel.text.empty() && textHeight > 1) {
        ImGui::SetCursorScreenPos(ImVec2(box.x + kModalPadding, cursor));
        if (layer.fresh) ImGui::SetNextWindowScroll(ImVec2(0, 0));
        ImGui::BeginChild("text", ImVec2(inner, textHeight), false,
                          isTop ? ImGuiWindowFlags_None : ImGuiWindowFlags_NoInputs);
        // A document of hundreds of kilobytes: wrapped once, and only the lines in
        // view are drawn (ImGui's own wrapped text would lay out, and emit vertices
        // for, every line above them at every frame).
        const std::vector<std::string>& lines = layer.textLines.of(ImGui::GetFont(), ImGui::GetFontSize(), panel.text,
                                                                   std::max(1.0f, ImGui::GetContentRegionAvail().x));
        size_t count = lines.size();
        // A final line break starts no line of its own.
        if (count > 0 && panel.text.back() == '\n' && lines.back().empty()) --count;
        // The clipper reckons with lines exactly one font size apart, so any spacing between them
        // would make the scroll position drift.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
        ImGuiListClipper clipper;
        // With the height given, the clipper need not measure a first line. It works out from the
        // scroll position which lines to ask for.
        clipper.Begin(static_cast<int>(count), ImGui::GetFontSize());
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const std::string& line = lines[static_cast<size_t>(i)];
                ImGui::TextUnformatted(line.data(), line.data() + line.size());
            }
        clipper.End();
        ImGui::PopStyleVar();
        ImGui::EndChild();
    }

    // Only the uppermost layer reacts, so one Escape closes one panel and a click on an alert does
    // not close the popover under it.
    if (isTop) {
        // A popover closes on a click outside it.
        const ImVec2 mouse = io.MousePos;
        const bool outside =
            mouse.x < box.x || mouse.y < box.y || mouse.x >= box.x + box.width || mouse.y >= box.y + box.height;
        if (panel.placement == Panel::Placement::Anchored && outside && ImGui::IsMouseClicked(0))
            m_actions.push_back({Action::PanelClose, id, -1});
        // A panel that offers only its own buttons ignores Escape, so its owner gets a choice.
        if ((panel.closeButton || panel.placement == Panel::Placement::Anchored) &&
            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
            m_actions.push_back({Action::PanelClose, id, -1});
    }
    layer.fresh = false;
    ImGui::End();
}

// Draws header and rows from `top` down and returns where the content below may start. Without a
// single cell it returns `top` unchanged.
float ImGuiPresenter::drawPanelTable(const Panel& panel, const Rect& box, float top, float bottom) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImFont* font = m_bodyFont ? m_bodyFont : ImGui::GetFont();
    const float size = m_bodyFont ? kBodyPoints : ImGui::GetFontSize();
    const float rowHeight = std::floor(size * 1.8f);
    size_t columns = panel.tableHeader.size();
    // The longest row sets the number of columns. Shorter rows leave their last columns empty, and
    // all columns are equally wide.
    for (const Panel::TableRow& row : panel.tableRows) columns = std::max(columns, row.cells.size());
    if (columns == 0) return top;
    const float left = box.x + kModalPadding / 2, width = std::max(1.0f, box.width - kModalPadding);
    const float columnWidth = width / static_cast<float>(columns);
    float y = top;
    auto drawRow = [&](const std::vector<std::string>& cells, ImU32 colour) {
        for (size_t c = 0; c < cells.size(); ++c) {
            const float x = left + columnWidth * static_cast<float>(c);
            // Each cell is cut at its own column, so long text does not run into the next.
            ImGui::PushClipRect(ImVec2(x, y), ImVec2(x + columnWidth - 4, y + rowHeight), true);
            draw->AddText(font, size, ImVec2(std::floor(x + 4), std::floor(y + (rowHeight - size) / 2)), colour,
                          cells[c].c_str());
            ImGui::PopClipRect();
        }
        y += rowHeight;
    };
    if (!panel.tableHeader.empty()) {
        drawRow(panel.tableHeader, IM_COL32(110, 110, 110, 255));
        draw->AddLine(ImVec2(left, y), ImVec2(left + width, y), kSeparator);
    }
    // Rows that do not fit above the buttons are left out.
    for (const Panel::TableRow& row : panel.tableRows) {
        // At 23 points a row, starting at 60 above buttons at 150, three rows end at 129. The
        // fourth would end at 152 and is left out together with those after it.
        if (y + rowHeight > bottom) break;
        if (row.highlighted)
            draw->AddRectFilled(ImVec2(left, y), ImVec2(left + width, y + rowHeight), kHighlightedRow, 4);
        drawRow(row.cells, IM_COL32(0, 0, 0, 255));
    }
    return y + kModalPadding / 2;
}

void ImGuiPresenter::drawActivity(Layer& layer) {
    const ImGuiIO& io = ImGui::GetIO();
    const std::string name = "##presenter_layer" + std::to_string(layer.window);
    // The overlay has nothing to press, so its window takes no input. Panels below are blocked by
    // their place in the stack, not by this window.
    beginLayerWindow(name.c_str(), false, layer.fresh);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // One opacity goes into each colour below, so the dimming, box, label and spinner fade
    // together.
    const float alpha = activityOpacity(layer.id);
    draw->AddRectFilled(ImVec2(0, 0), io.DisplaySize, gray(0, kActivityDim * alpha));
    const ImVec2 centre(std::floor(io.DisplaySize.x / 2), std::floor(io.DisplaySize.y / 2));
    const float outer = kActivityOuter / 2, inner = kActivityInner / 2;
    draw->AddRectFilled(ImVec2(centre.x - outer, centre.y - outer), ImVec2(centre.x + outer, centre.y + outer),
                        gray(1, alpha), kActivityRounding);
    // Over white the black at 0.9 shows as 0.1 grey; the whole fades as one view.
    draw->AddRectFilled(ImVec2(centre.x - inner, centre.y - inner), ImVec2(centre.x + inner, centre.y + inner),
                        gray(0.1f, alpha), kActivityRounding);

    // The label: centred lines, the block centred in the label's frame and cut to it.
    ImFont* font = m_titleFont ? m_titleFont : ImGui::GetFont();
    const float size = m_titleFont ? kTitlePoints : ImGui::GetFontSize();
    const float lineHeight = size * 1.2f;
    // The label's frame is 40 points high and ends 20 above the centre, so it runs from 60 to 20
    // points above. That leaves the lower half to the spinner.
    const ImVec2 labelMin(centre.x - kLabelWidth / 2, centre.y - kLabelHeight - kLabelHeight / 2);
    const std::vector<std::string>& lines = layer.textLines.of(font, size, layer.text, kLabelWidth);
    // Two lines of 18 points leave 4 of the 40, so the block starts 2 points down. A taller block
    // starts above the frame and is cut equally at both ends.
    float y = labelMin.y + (kLabelHeight - lineHeight * static_cast<float>(lines.size())) / 2;
    draw->PushClipRect(labelMin, ImVec2(labelMin.x + kLabelWidth, labelMin.y + kLabelHeight), true);
    for (const std::string& line : lines) {
        const float x = std::floor(centre.x - textWidth(font, size, line) / 2);
        const float top = std::floor(y + (lineHeight - size) / 2);
        // A grey copy one point higher, drawn first, gives the white text a dark upper edge.
        draw->AddText(font, size, ImVec2(x, top - 1), gray(0.33f, alpha), line.c_str());
        draw->AddText(font, size, ImVec2(x, top), gray(1, alpha), line.c_str());
        y += lineHeight;
    }
    draw->PopClipRect();

    if (layer.spinning) {
        const ImVec2 spinner(centre.x, centre.y + kSpinnerSize);
        // Measured from when the overlay was shown, so the arc starts each time at the same angle.
        // It makes one turn a second.
        const float turn = static_cast<float>(std::fmod(now() - layer.shownAt, 1.0)) * 2 * kPi;
        draw->PathArcTo(spinner, kSpinnerRadius, turn, turn + 1.5f * kPi, 24);
        draw->PathStroke(gray(1, alpha), ImDrawFlags_None, kSpinnerThickness);
    }
    layer.fresh = false;
    ImGui::End();
}

void ImGuiPresenter::frameDrawn(ImGuiLayer&) {
    // Panels drawn for the first time have opened; told after the frame's presses,
    // unless a press closes one first (removeLayer tells it then).
    std::vector<uint64_t> opened;
    for (auto& layer : m_layers)
        if (layer->isPanel && !layer->fresh && !layer->openedTold) opened.push_back(layer->id);
    std::vector<Action> actions;
    // Swapped out, so that the callbacks below find m_actions empty and the loop runs over a list
    // they cannot change.
    actions.swap(m_actions);
    // Members are used again after each callback, so a callback must not destroy the presenter.
    for (const Action& action : actions) {
        switch (action.kind) {
            case Action::ModalButton: {
                // Only the visible one, once: it leaves the queue before its completion runs.
                if (m_modals.empty() || m_modals.front()->id != action.id) break;
                std::unique_ptr<Modal> modal = std::move(m_modals.front());
                m_modals.pop_front();
                // Brings clients and timers up to date before the completion runs, which may
                // itself show the next alert.
                refresh();
                log((modal->sheet ? "sheet '" : "alert '") + presentableLine(modal->title) + "' answered " +
                    std::to_string(action.index));
                if (modal->completion) {
                    // The completion is moved out and the modal freed first, so the call depends
                    // on nothing that the presenter holds.
                    AlertCompletion completion = std::move(modal->completion);
                    modal.reset();
                    completion(action.index);
                }
                break;
            }
            case Action::PanelButton:
                // The function is copied before the call. It may close its own panel, which would
                // destroy the original while it runs.
                if (Layer* layer = findLayer(action.id, true))
                    if (std::function<void(int)> pressed = layer->panel.buttonPressed) pressed(action.index);
                break;
            // A panel that has gone in the meantime is not found, and the action has no effect.
            case Action::PanelClose: closePanel(action.id); break;
            case Action::PanelRow:
                if (Layer* layer = findLayer(action.id, true))
                    if (std::function<void(int)> pressed = layer->panel.rowPressed) pressed(action.index);
                break;
        }
    }
    // Looked up again by id: an action above may have closed the panel, and then removeLayer has
    // already told it.
    for (const uint64_t id : opened)
        if (Layer* layer = findLayer(id, true); layer && !layer->openedTold) tellOpened(*layer);
}

// The flag is set before the call: if the callback closes the panel, removeLayer must not report
// the opening again. The function is copied because that would also destroy the layer that holds
// it, so `layer` must not be used afterwards.
void ImGuiPresenter::tellOpened(Layer& layer) {
    layer.openedTold = true;
    if (std::function<void()> opened = layer.panel.opened) opened();
}

}  // namespace fw::ui

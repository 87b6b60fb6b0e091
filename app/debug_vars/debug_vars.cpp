/*
 * Parses and prints the numbers of the debug-variables screen, keeps its rows and sections, and
 * ties them to the engine. When the screen appears, the controller registers a fresh viewer, which
 * fills a fresh data source from the provider list. Selecting a row goes through the controller to
 * the row's trigger, and an edit goes through the parser and setter, then back through the getter
 * to the display. Viewer, data source and engine point at one another, so the order in which they
 * are replaced matters.
 */
#include "app/debug_vars/debug_vars.h"

#include <cfloat>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "engine/foundation/device_info.h"

namespace app {
namespace {

// Unlike std::isdigit, this ignores the locale and is defined for negative char values.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

size_t skipSpace(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    return i;
}

// The sign at `i`, skipped; true for a minus.
bool takeSign(std::string_view text, size_t& i) {
    // No sign and a plus both answer false, but only a sign moves `i`. One sign is taken at most,
    // so "--5" has no digits after it and parses as 0.
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
    return text[i++] == '-';
}

// Written without the locale: "%d" and "%f" as the C locale writes them.
template <class T, class... Format>
void writeNumber(std::array<char, ValueVarRow::kFieldTextCapacity>& out, T value, Format... format) {
    // std::to_chars writes no terminator, so one byte is held back for it; a failure leaves an
    // empty text. The longest float, -FLT_MAX with six decimals, takes 47 characters and fits.
    const auto [end, ec] = std::to_chars(out.data(), out.data() + out.size() - 1, value, format...);
    *(ec == std::errc() ? end : out.data()) = '\0';
}

}  // namespace

int32_t parseDebugVarsInteger(std::string_view text) {
    size_t i = skipSpace(text);
    const bool negative = takeSign(text, i);
    // Accumulated negatively: the range's negative end is one larger.
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    int64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        // "12" goes 0, -1, -12, and the sign is settled after the loop.
        value = value * 10 - (text[i] - '0');
        // Pinned one below the range, so a long run of digits cannot overflow 64 bits: the next
        // step lands below kMin again and is pinned again. "2147483648" stops exactly at kMin,
        // which is valid with a minus and saturates to 2147483647 without one.
        if (value < kMin) value = kMin - 1;
    }
    if (negative) return static_cast<int32_t>(value < kMin ? kMin : value);
    return value < -int64_t{std::numeric_limits<int32_t>::max()} ? std::numeric_limits<int32_t>::max()
                                                                 : static_cast<int32_t>(-value);
}

float parseDebugVarsFloat(std::string_view text) {
    size_t i = skipSpace(text);
    const bool negative = takeSign(text, i);
    // The number proper starts after the sign, because std::from_chars refuses a leading plus; the
    // minus is applied at the end.
    const size_t start = i;
    size_t integerDigits = 0, fractionDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++integerDigits;
    if (i < text.size() && text[i] == '.') {
        size_t j = i + 1;
        while (j < text.size() && isDigit(text[j])) ++j, ++fractionDigits;
        // A lone "." is not consumed, while "5." and ".5" are both numbers.
        if (integerDigits + fractionDigits > 0) i = j;
    }
    if (integerDigits + fractionDigits == 0) return 0.0f;
    // The exponent counts only with a digit.
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // A trial position: "2e" and "2e+" leave `i` before the "e" and so parse as 2.
        size_t j = i + 1;
        const bool negativeExponent = takeSign(text, j);
        if (j < text.size() && isDigit(text[j])) {
            for (; j < text.size() && isDigit(text[j]); ++j)
                if (exponent < 1000000000) exponent = exponent * 10 + (text[j] - '0');
            if (negativeExponent) exponent = -exponent;
            i = j;
        }
    }
    float value = 0;
    // Only the span scanned above is passed on, which is what keeps "inf" and "nan" out.
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small: the power of ten of the first significant digit says which.
        int64_t power = 0;
        size_t k = start;
        while (k < start + integerDigits && text[k] == '0') ++k;
        if (k < start + integerDigits) {
            // For "1e40" the first significant digit has power 0, and 0 + 40 is positive, so the
            // result is FLT_MAX.
            power = static_cast<int64_t>(start + integerDigits - k) - 1;
        } else {
            size_t f = start + integerDigits + 1;
            while (f < i && text[f] == '0') ++f;
            // For "0.001e-50" `f` stops at the 1, four places after `start`, so the power is -(4 -
            // 1) = -3; -3 - 50 is negative and the result is 0.
            power = -static_cast<int64_t>(f - (start + integerDigits));
        }
        value = power + exponent > 0 ? FLT_MAX : 0.0f;
    } else if (ec != std::errc()) {
        value = 0;
    }
    return negative ? -value : value;
}

std::string debugVarsFooterText(const engine::DeviceInfoStore& device) {
    std::string text;
    text.reserve(512);
    if (const auto version = device.getString("application.full_version")) text += "Version: " + *version + "\n\n";
    if (const auto detailed = device.getString("application.detailed_version_info")) text += *detailed + "\n\n";
    return text;
}

// ---- Rows ----

ActionVarRow::ActionVarRow(const ActionVar& var) : m_name(var.name), m_action(var.action) {}

bool ActionVarRow::trigger(DebugVarsViewController&) {
    // A copy: the action may rebuild the sections and so release this row's own.
    if (const std::function<void()> action = m_action) action();
    return true;
}

ValueVarRow::ValueVarRow(const ValueVar& var) : m_name(var.name), m_getter(var.getter), m_setter(var.setter) {
    reload();
}

// Without a getter the row reads as false and so becomes a switch that is off.
DebugVarsValue ValueVarRow::read() const { return m_getter ? m_getter() : DebugVarsValue{false}; }

void ValueVarRow::reload() {
    const DebugVarsValue value = read();
    // The indices follow the order of types in DebugVarsValue; reordering the variant would pick
    // the wrong controls.
    m_control = value.index() == 0 ? Control::Switch : value.index() == 1 ? Control::Integer : Control::Float;
    show(value);
}

// Goes by m_control and not by the value's kind, so reload() must set the control first. Each kind
// is tested before std::get, which throws on a mismatch.
void ValueVarRow::show(const DebugVarsValue& value) {
    switch (m_control) {
        case Control::Switch: m_switchOn = std::holds_alternative<bool>(value) && std::get<bool>(value); break;
        case Control::Integer:
            writeNumber(m_fieldText, std::holds_alternative<int32_t>(value) ? std::get<int32_t>(value) : 0);
            break;
        case Control::Float:
            writeNumber(m_fieldText,
                        static_cast<double>(std::holds_alternative<float>(value) ? std::get<float>(value) : 0.0f),
                        std::chars_format::fixed, 6);
            break;
    }
}

void ValueVarRow::switchChanged(bool on) {
    if (m_setter) m_setter(DebugVarsValue{on});
    // Read back instead of showing `on`, so a setter that refuses or adjusts the value is shown
    // truthfully.
    show(read());
}

void ValueVarRow::i32TextFieldEditingFinished(std::string_view text) {
    // Parsed before show() runs, since `text` may view this row's own buffer, which show()
    // overwrites.
    const int32_t value = parseDebugVarsInteger(text);
    if (m_setter) m_setter(DebugVarsValue{value});
    show(read());
}

void ValueVarRow::f32TextFieldEditingFinished(std::string_view text) {
    const float value = parseDebugVarsFloat(text);
    if (m_setter) m_setter(DebugVarsValue{value});
    show(read());
}

// ---- Sections ----

DebugVarsRow& DebugVarsSection::addRow(std::shared_ptr<DebugVarsRow> row) {
    rows.push_back(std::move(row));
    // Refers to the row itself, so it survives growth of the vector.
    return *rows.back();
}

DebugVarsSection& DebugVarsDataSource::addSection() {
    m_sections.push_back(std::make_unique<DebugVarsSection>());
    m_sections.back()->rows.reserve(10);
    // Sections are held by pointer, so this reference stays valid as more are added, until
    // removeAllSections().
    return *m_sections.back();
}

size_t DebugVarsDataSource::numberOfRows(size_t section) const {
    return section < m_sections.size() ? m_sections[section]->rows.size() : 0;
}

const std::string& DebugVarsDataSource::titleForHeader(size_t section) const {
    // Static, because a reference to it is returned.
    static const std::string kNone;
    return section < m_sections.size() ? m_sections[section]->title : kNone;
}

std::shared_ptr<DebugVarsRow> DebugVarsDataSource::rowAt(size_t section, size_t row) const {
    if (section >= m_sections.size() || row >= m_sections[section]->rows.size()) return nullptr;
    return m_sections[section]->rows[row];
}

void DebugVarsSectionsViewer::providersChanged(const std::vector<const engine::DebugVarsProvider*>& providers) {
    // Rebuilt, not appended to: a change while the screen shows would otherwise
    // show every section again.
    m_dataSource.removeAllSections();
    // Just the number of providers counts: three give three equally titled sections without rows.
    for (size_t i = 0; i < providers.size(); ++i) m_dataSource.addSection().title = kSectionTitle;
}

// ---- The controller ----

DebugVarsViewController::DebugVarsViewController(engine::Engine& engine, std::function<void()> close)
    : m_engine(engine), m_close(std::move(close)), m_footer(debugVarsFooterText(engine::DeviceInfo::instance())) {}

DebugVarsViewController::~DebugVarsViewController() {
    // The engine must drop its pointer before m_viewer is destroyed.
    if (m_visible) viewWillDisappear();
}

void DebugVarsViewController::viewWillAppear() {
    auto dataSource = std::make_unique<DebugVarsDataSource>();
    auto viewer = std::make_unique<DebugVarsSectionsViewer>(*dataSource);
    // The new viewer first: the engine never holds one already deleted.
    m_engine.setDebugVarsViewer(viewer.get());
    // The old viewer goes before the data source it refers to. Moving the pointers leaves both new
    // objects where they are, so the engine's pointer stays good.
    m_viewer = std::move(viewer);
    m_dataSource = std::move(dataSource);
    m_visible = true;
}

void DebugVarsViewController::viewWillDisappear() {
    m_engine.setDebugVarsViewer(nullptr);
    m_visible = false;
}

void DebugVarsViewController::doneButtonClicked() {
    if (m_close) m_close();
}

void DebugVarsViewController::didSelectRow(size_t section, size_t row) {
    // Holding the row here keeps it alive while its action rebuilds the sections.
    const std::shared_ptr<DebugVarsRow> selected = m_dataSource ? m_dataSource->rowAt(section, row) : nullptr;
    if (selected && selected->trigger(*this) && m_close) m_close();
}

}  // namespace app

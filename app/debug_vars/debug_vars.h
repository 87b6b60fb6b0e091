#pragma once
// The debug-variables screen's model, free of any UI library: a modal screen that
// lists the engine's debug-variable providers as sections, with the application's
// version text underneath. A row is an action (selecting it runs a callback and
// closes the screen) or a value (a switch for a boolean, a numeric field for an
// integer or a float, read through a getter and written through a setter).
//
// While the screen shows, its viewer is the engine's debug-vars viewer and
// rebuilds the sections from the provider list whenever the engine hands it one:
// one section per provider in the list's order (ascending sortKey), each titled
// "DebugVarsProvider", since providers carry no title and no rows. Rows are made
// from ActionVar and ValueVar records and added to sections directly.
//
// The view (an ImGui window, debug_vars_screen.h) draws the data source as it is;
// it is rebuilt only when the engine reports a change, never per frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/scene/engine.h"

namespace engine {
class DeviceInfoStore;
}

namespace app {

// A boolean, a signed 32-bit integer or a float, in that order.
using DebugVarsValue = std::variant<bool, int32_t, float>;

struct ActionVar {
    ActionVar() = default;
    ActionVar(std::string name, std::function<void()> action) : name(std::move(name)), action(std::move(action)) {}
    virtual ~ActionVar() = default;
    std::string name;
    std::function<void()> action;
};

struct ValueVar {
    ValueVar() = default;
    ValueVar(std::string name, std::function<DebugVarsValue()> getter,
             std::function<void(const DebugVarsValue&)> setter)
        : name(std::move(name)), getter(std::move(getter)), setter(std::move(setter)) {}
    virtual ~ValueVar() = default;
    std::string name;
    std::function<DebugVarsValue()> getter;
    std::function<void(const DebugVarsValue&)> setter;
};

class DebugVarsViewController;

class DebugVarsRow {
public:
    virtual ~DebugVarsRow() = default;
    // Selecting the row; true when the screen should close.
    virtual bool trigger(DebugVarsViewController& controller) { return false; }
};

class ActionVarRow : public DebugVarsRow {
public:
    // Copies the name and the action.
    explicit ActionVarRow(const ActionVar& var);
    // Runs the action (none: nothing) and answers true.
    bool trigger(DebugVarsViewController& controller) override;
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    std::function<void()> m_action;
};

class ValueVarRow : public DebugVarsRow {
public:
    // The control a row shows, chosen by the kind of value its getter answers when
    // the row is loaded; an edit keeps it even when the getter's kind changes.
    enum class Control { Switch, Integer, Float };
    // Room for a field's text, its terminating zero included.
    static constexpr size_t kFieldTextCapacity = 64;

    // Copies the name, the getter and the setter, and reads the value; the screen
    // reads it again (reload) each time it draws the row.
    explicit ValueVarRow(const ValueVar& var);

    const std::string& name() const { return m_name; }
    Control control() const { return m_control; }
    // The switch's state.
    bool switchOn() const { return m_switchOn; }
    // The field's text ("%d" or "%f" of the value shown); the view edits it in place.
    const char* fieldText() const { return m_fieldText.data(); }
    char* editableFieldText() { return m_fieldText.data(); }

    // Reads the getter: the control and what it shows.
    void reload();
    // The edits: each writes through the setter, then shows what the getter
    // answers (zero or off when it answers another kind).
    void switchChanged(bool on);
    void i32TextFieldEditingFinished(std::string_view text);
    void f32TextFieldEditingFinished(std::string_view text);

private:
    void show(const DebugVarsValue& value);
    DebugVarsValue read() const;

    std::string m_name;
    std::function<DebugVarsValue()> m_getter;
    std::function<void(const DebugVarsValue&)> m_setter;
    Control m_control = Control::Switch;
    bool m_switchOn = false;
    std::array<char, kFieldTextCapacity> m_fieldText{};
};

// Rows are shared so that one acting (its action, its setter) outlives a rebuild
// of the sections that the act itself causes.
struct DebugVarsSection {
    std::string title;
    std::vector<std::shared_ptr<DebugVarsRow>> rows;
    DebugVarsRow& addRow(std::shared_ptr<DebugVarsRow> row);
};

class DebugVarsDataSource {
public:
    // Appends an empty section and answers it.
    DebugVarsSection& addSection();
    void removeAllSections() { m_sections.clear(); }
    const std::vector<std::unique_ptr<DebugVarsSection>>& sections() const { return m_sections; }

    size_t numberOfSections() const { return m_sections.size(); }
    // 0 for a section that does not exist.
    size_t numberOfRows(size_t section) const;
    // Empty for a section that does not exist.
    const std::string& titleForHeader(size_t section) const;
    // Null for a place that does not exist.
    std::shared_ptr<DebugVarsRow> rowAt(size_t section, size_t row) const;

private:
    std::vector<std::unique_ptr<DebugVarsSection>> m_sections;
};

// The engine's viewer while the screen shows: every change of the provider list
// rebuilds the sections from it (an empty list leaves none).
class DebugVarsSectionsViewer : public engine::DebugVarsViewer {
public:
    static constexpr const char* kSectionTitle = "DebugVarsProvider";

    explicit DebugVarsSectionsViewer(DebugVarsDataSource& dataSource) : m_dataSource(dataSource) {}
    void providersChanged(const std::vector<const engine::DebugVarsProvider*>& providers) override;

private:
    DebugVarsDataSource& m_dataSource;
};

// The screen's logic. `close` is what the screen asks for when it should close
// (the Done button, a triggering row): the owner dismisses it.
class DebugVarsViewController {
public:
    static constexpr const char* kTitle = "Debug Variables";
    static constexpr const char* kDoneTitle = "Done";

    // Reads the footer text from the device information.
    DebugVarsViewController(engine::Engine& engine, std::function<void()> close);
    // Leaves the engine without a viewer when still visible.
    ~DebugVarsViewController();
    DebugVarsViewController(const DebugVarsViewController&) = delete;
    DebugVarsViewController& operator=(const DebugVarsViewController&) = delete;

    // A new data source and viewer, made the engine's viewer, which hands it the
    // provider list at once.
    void viewWillAppear();
    // The engine's viewer cleared (the data source stays until the next appearance).
    void viewWillDisappear();
    bool isVisible() const { return m_visible; }

    void doneButtonClicked();
    // The row's trigger; closes when it answers true. A place that does not exist
    // does nothing.
    void didSelectRow(size_t section, size_t row);

    // Null before the first appearance.
    DebugVarsDataSource* dataSource() const { return m_dataSource.get(); }
    const std::string& footerText() const { return m_footer; }
    engine::Engine& engine() const { return m_engine; }

private:
    engine::Engine& m_engine;
    std::function<void()> m_close;
    std::unique_ptr<DebugVarsDataSource> m_dataSource;
    std::unique_ptr<DebugVarsSectionsViewer> m_viewer;
    std::string m_footer;
    bool m_visible = false;
};

// "Version: %s" and two line feeds when "application.full_version" exists, then
// the "application.detailed_version_info" and two line feeds when that exists.
std::string debugVarsFooterText(const engine::DeviceInfoStore& device);

// A field's text as a number, the same in every locale: leading white space, an
// optional sign, then digits up to the first other character ("12abc" is 12); no
// digits is 0; a value out of range saturates. The float form also takes a
// fraction and an exponent ("2.5e1" is 25); "inf" and "nan" are not numbers here.
int32_t parseDebugVarsInteger(std::string_view text);
float parseDebugVarsFloat(std::string_view text);

}  // namespace app

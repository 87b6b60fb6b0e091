#pragma once
// The activity overlay shown over the game while something runs: the game dimmed,
// a rounded box with a line of text above a spinner (the presenter draws it; see
// ui::Presenter::showActivity). showInView adds one to a presenter, fading in over
// 0.4 seconds when animated; removeFromView takes every overlay that showInView
// put on the presenter off at once and leaves its other screens alone, the
// overlays others showed through the presenter itself (the store's, the
// catalogue's) among them. An ActivityView is a handle on one overlay: dropping it
// leaves the overlay shown. Main thread only.

#include <memory>
#include <string>

#include "framework/ui/presenter.h"

namespace fw {

class ActivityView {
public:
    // `view` outlives the handle.
    static std::shared_ptr<ActivityView> showInView(ui::Presenter& view, const std::string& text, bool animated);
    static void removeFromView(ui::Presenter& view);

    ActivityView(const ActivityView&) = delete;
    ActivityView& operator=(const ActivityView&) = delete;

    const std::string& activityText() const { return m_text; }
    void setActivityText(const std::string& text);
    // The spinner; hidden while stopped.
    void startAnimating() { m_view.setActivitySpinning(m_id, true); }
    void stopAnimating() { m_view.setActivitySpinning(m_id, false); }
    ui::ActivityId id() const { return m_id; }

private:
    ActivityView(ui::Presenter& view, ui::ActivityId id, std::string text)
        : m_view(view), m_id(id), m_text(std::move(text)) {}

    ui::Presenter& m_view;
    ui::ActivityId m_id;
    std::string m_text;
};

}  // namespace fw

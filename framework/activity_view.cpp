/*
 * Puts a busy message on a presenter and returns a shared handle that keeps the presenter and
 * activity id, through which the text can be changed later.
 */
#include "framework/activity_view.h"

namespace fw {

std::shared_ptr<ActivityView> ActivityView::showInView(ui::Presenter& view, const std::string& text, bool animated) {
    const ui::ActivityId id = view.showActivity(text, animated);
    return std::shared_ptr<ActivityView>(new ActivityView(view, id, text));
}

// Clears every activity on the presenter, including those opened through other handles.
void ActivityView::removeFromView(ui::Presenter& view) { view.removeAllActivities(); }

void ActivityView::setActivityText(const std::string& text) {
    m_text = text;
    m_view.setActivityText(m_id, text);
}

}  // namespace fw

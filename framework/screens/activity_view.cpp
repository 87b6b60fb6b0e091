#include "framework/screens/activity_view.h"

#include <map>
#include <vector>

namespace fw {
namespace {

// The overlays showInView put on each presenter, keyed by the presenter's lifetime:
// one made later at a gone one's address starts with none.
using Shown = std::map<std::weak_ptr<void>, std::vector<ui::ActivityId>, std::owner_less<std::weak_ptr<void>>>;

Shown& shown() {
    static Shown overlays;
    return overlays;
}

void forgetGonePresenters() {
    std::erase_if(shown(), [](const auto& entry) { return entry.first.expired(); });
}

}  // namespace

std::shared_ptr<ActivityView> ActivityView::showInView(ui::Presenter& view, const std::string& text, bool animated) {
    const ui::ActivityId id = view.showActivity(text, animated);
    if (id) {
        forgetGonePresenters();
        shown()[view.lifetime()].push_back(id);
    }
    return std::shared_ptr<ActivityView>(new ActivityView(view, id, text));
}

void ActivityView::removeFromView(ui::Presenter& view) {
    auto found = shown().find(view.lifetime());
    if (found == shown().end()) return;
    const std::vector<ui::ActivityId> ids = std::move(found->second);
    shown().erase(found);
    for (const ui::ActivityId id : ids) view.removeActivity(id);
}

void ActivityView::setActivityText(const std::string& text) {
    m_text = text;
    m_view.setActivityText(m_id, text);
}

}  // namespace fw

/*
 * Builds the class tree during static initialization and turns it into id ranges later.
 * Registrations only link records to their base; the first class_info_metadata::instance() call
 * numbers the whole tree and fills the indexes by name and by id. Until then the ids are all 0, so
 * the range tests behind the casts cannot tell classes apart before that call.
 */
#include "engine/foundation/class_info.h"

namespace engine {

constinit casting::class_info class_base::s_classInfo{};
constinit casting::class_info casting::class_info_metadata::s_classInfo{};
constinit std::atomic<class_base::DestroyHook> class_base::s_destroyHook{nullptr};

const casting::class_info& class_base::getClassInfo() const noexcept { return s_classInfo; }

namespace casting {
namespace {

// A derived class may register before its base, and its link must survive the base's own
// registration; the linked flag makes the later call return without touching the links.
void clearLinks(class_info& record) {
    if (record.linked) return;
    record.id = 0;
    record.lastDescendantId = 0;
    record.nextSibling = nullptr;
    record.firstChild = nullptr;
    record.parent = nullptr;
    record.linked = true;
}

void number(class_info* record, int32_t& counter, std::map<std::string, class_info*>& byName) {
    // Walks siblings iteratively and children recursively: depth is the
    // inheritance depth, not the number of classes.
    for (; record; record = record->nextSibling) {
        record->id = ++counter;
        number(record->firstChild, counter, byName);
        // The counter now stands at the last id given below this record: a class numbered 1 with
        // two leaf children gets the range 1 to 3, and its next sibling starts at 4.
        record->lastDescendantId = counter;
        if (record->name) byName[record->name] = record;
    }
}

const bool s_rootRegistered = (registerRootClassInfo(class_base::s_classInfo, "engine::class_base", sizeof(class_base)),
                               registerClassInfo(class_info_metadata::s_classInfo, class_base::s_classInfo,
                                                 "engine::casting::class_info_metadata", sizeof(class_info_metadata)),
                               true);

}  // namespace

void registerRootClassInfo(class_info& root, const char* name, uint32_t size) {
    clearLinks(root);
    root.name = name;
    root.size = size;
}

void registerClassInfo(class_info& record, class_info& base, const char* name, uint32_t size) {
    record.name = name;
    record.size = size;
    record.traits = nullptr;
    clearLinks(record);
    clearLinks(base);
    record.parent = &base;
    record.nextSibling = nullptr;
    if (!base.firstChild) {
        base.firstChild = &record;
    } else {
        // Appending keeps siblings in registration order, which decides their ids.
        class_info* last = base.firstChild;
        while (last->nextSibling) last = last->nextSibling;
        last->nextSibling = &record;
    }
}

void numberClassTree(class_info& root, std::map<std::string, class_info*>& byName, std::vector<class_info*>& byId) {
    byName.clear();
    byId.clear();
    int32_t counter = -1;
    root.id = ++counter;
    number(root.firstChild, counter, byName);
    root.lastDescendantId = counter;
    if (root.name) byName[root.name] = &root;
    byId.assign(byName.size(), nullptr);
    for (auto& [name, record] : byName)
        if (record->id >= 0 && static_cast<size_t>(record->id) < byId.size()) byId[record->id] = record;
}

class_info_metadata::class_info_metadata() { numberClassTree(class_base::s_classInfo, byName, byId); }

class_info_metadata& class_info_metadata::instance() {
    // The constructor does the numbering, and a local static runs it once, even when several
    // threads arrive together.
    static class_info_metadata s_instance;
    return s_instance;
}

const class_info& class_info_metadata::getClassInfo() const noexcept { return s_classInfo; }

}  // namespace casting
}  // namespace engine

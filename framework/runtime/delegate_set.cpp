/*
 * Keeps one process-wide list of live sets, each with a function that tells whether it holds a
 * given member. The constructor and destructor update the list and anyHolds walks it, all under
 * one mutex.
 */
#include "framework/runtime/delegate_set.h"

#include <mutex>

namespace fw::detail {
namespace {

// Sets live on the main thread, but tests make them on others too.
std::mutex& registryMutex() {
    // Made on first use, so a set constructed during static initialisation finds it ready.
    static std::mutex mutex;
    return mutex;
}

std::vector<const DelegateSetRegistry*>& liveSets() {
    static std::vector<const DelegateSetRegistry*> sets;
    return sets;
}

}  // namespace

DelegateSetRegistry::DelegateSetRegistry(Holds holds) : m_holds(holds) {
    std::lock_guard lock(registryMutex());
    liveSets().push_back(this);
}

DelegateSetRegistry::~DelegateSetRegistry() {
    std::lock_guard lock(registryMutex());
    auto& sets = liveSets();
    sets.erase(std::remove(sets.begin(), sets.end(), this), sets.end());
}

bool DelegateSetRegistry::anyHolds(const DelegateSetMember* member) {
    // The lock stays held during m_holds, which therefore must not make or destroy a set.
    std::lock_guard lock(registryMutex());
    for (const DelegateSetRegistry* set : liveSets())
        if (set->m_holds(set, member)) return true;
    return false;
}

}  // namespace fw::detail

#pragma once
// The framework's observer list: members are not owned and are told one call at a
// time through fire. Members may add and remove members, themselves included,
// from inside a call; such changes are held back until the outermost fire ends,
// so a fire always walks a list that does not change under it. A member removed
// during a fire is not told again by that fire (nor later), and the set never
// touches it after its removal: a member removes itself before it is destroyed.
// Members are told in the order they were added. Main thread only.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace fw {

template <class T>
class DelegateSet {
public:
    DelegateSet() = default;
    DelegateSet(const DelegateSet&) = delete;
    DelegateSet& operator=(const DelegateSet&) = delete;

    // A member already in the set stays once; null is ignored.
    void addDelegate(T* delegate) {
        if (!delegate) return;
        if (m_fireCount == 0) {
            if (!contains(m_members, delegate)) m_members.push_back(delegate);
            return;
        }
        erase(m_toRemove, delegate);
        if (!contains(m_toAdd, delegate)) m_toAdd.push_back(delegate);
    }

    // Removing what is not a member is harmless; during a fire it also cancels an
    // addition held back.
    void removeDelegate(T* delegate) {
        if (m_fireCount == 0) {
            erase(m_members, delegate);
            return;
        }
        erase(m_toAdd, delegate);
        if (contains(m_members, delegate) && !contains(m_toRemove, delegate)) m_toRemove.push_back(delegate);
    }

    void removeAllDelegates() {
        if (m_fireCount == 0) {
            m_members.clear();
            return;
        }
        for (T* member : m_members)
            if (!contains(m_toRemove, member)) m_toRemove.push_back(member);
    }

    // Calls `call(member)` for every member not removed meanwhile.
    template <class F>
    void fire(F&& call) {
        ++m_fireCount;
        // Held-back changes leave m_members alone until the outermost fire ends, so
        // the walk by index sees one list; each member is asked again whether it
        // was removed by an earlier member's call.
        for (size_t i = 0; i < m_members.size(); ++i) {
            T* member = m_members[i];
            if (!contains(m_toRemove, member)) call(*member);
        }
        if (--m_fireCount == 0) applyHeldBack();
    }

    // Members, counting those whose removal is held back and not those whose
    // addition is.
    size_t count() const { return m_members.size(); }
    bool isFiring() const { return m_fireCount > 0; }

private:
    static bool contains(const std::vector<T*>& list, T* item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
    static void erase(std::vector<T*>& list, T* item) { list.erase(std::remove(list.begin(), list.end(), item), list.end()); }

    // Removals before additions, once, when the outermost fire ends.
    void applyHeldBack() {
        for (T* member : m_toRemove) erase(m_members, member);
        m_toRemove.clear();
        for (T* member : m_toAdd)
            if (!contains(m_members, member)) m_members.push_back(member);
        m_toAdd.clear();
    }

    std::vector<T*> m_members;
    std::vector<T*> m_toAdd;
    std::vector<T*> m_toRemove;
    int m_fireCount = 0;
};

}  // namespace fw

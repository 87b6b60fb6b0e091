#pragma once
// The framework's observer list: objects told of an add-on's events, one call at a
// time through fire(). The set does not own its members and compares them by
// address; they are told in the order they were added. A member may add or remove
// members, itself included, while it is being told: such changes are held back
// and applied once, when the outermost firing ends (removals first, then
// additions), so a firing always walks a list that does not change under it. A
// member whose removal is held back is not told again, not even by the rest of the
// firing under way, and is never touched after its removal.
//
// Because the set holds plain pointers, a member must leave every set before it is
// freed. Two helps:
//   - ScopedObservation: a handle, usually a member of the observer, that adds the
//     observer and removes it when the handle goes away (and lets go of a set that
//     went first);
//   - DelegateSetMember: a base for observers whose destructor asserts, in builds
//     without NDEBUG, that no set still holds the object.
// Main thread only; a set must outlive its own firings.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace fw {

template <class T>
class DelegateSet;
template <class T>
class ScopedObservation;

class DelegateSetMember;

namespace detail {

// Every live set, so that a member's destructor can ask whether one still holds it.
class DelegateSetRegistry {
public:
    using Holds = bool (*)(const DelegateSetRegistry* set, const DelegateSetMember* member);
    static bool anyHolds(const DelegateSetMember* member);

protected:
    explicit DelegateSetRegistry(Holds holds);
    ~DelegateSetRegistry();
    DelegateSetRegistry(const DelegateSetRegistry&) = delete;
    DelegateSetRegistry& operator=(const DelegateSetRegistry&) = delete;

private:
    const Holds m_holds;
};

#ifndef NDEBUG
using DelegateSetBase = DelegateSetRegistry;
#else
struct DelegateSetBase {};
#endif

}  // namespace detail

class DelegateSetMember {
protected:
    DelegateSetMember() = default;
    // A copy is not a member of anything.
    DelegateSetMember(const DelegateSetMember&) {}
    DelegateSetMember& operator=(const DelegateSetMember&) { return *this; }
    ~DelegateSetMember() {
#ifndef NDEBUG
        assert(!detail::DelegateSetRegistry::anyHolds(this) &&
               "an observer was freed while a delegate set still holds it: remove it first, or observe through "
               "ScopedObservation");
#endif
    }
};

template <class T>
class DelegateSet : private detail::DelegateSetBase {
public:
#ifndef NDEBUG
    DelegateSet() : detail::DelegateSetRegistry(&DelegateSet::holds) {}
#else
    DelegateSet() = default;
#endif
    ~DelegateSet() {
        for (ScopedObservation<T>* handle : m_handles) {
            handle->m_set = nullptr;
            handle->m_observer = nullptr;
        }
    }
    DelegateSet(const DelegateSet&) = delete;
    DelegateSet& operator=(const DelegateSet&) = delete;

    // Adds `member` (null is ignored; a member is held once). While firing the
    // addition is held back, and cancels a held-back removal of the same member.
    void addDelegate(T* member) {
        if (!member) return;
        if (!isFiring()) {
            if (!contains(m_members, member)) m_members.push_back(member);
            return;
        }
        erase(m_toRemove, member);
        if (!contains(m_toAdd, member)) m_toAdd.push_back(member);
    }

    // Removes `member`; harmless when it is not one. While firing the removal is
    // held back (the member is told nothing more), and a held-back addition of it
    // is cancelled.
    void removeDelegate(T* member) {
        if (!member) return;
        if (!isFiring()) {
            erase(m_members, member);
            return;
        }
        erase(m_toAdd, member);
        if (contains(m_members, member) && !contains(m_toRemove, member)) m_toRemove.push_back(member);
    }

    // Removes every member; while firing, additions held back in the same firing stay.
    void removeAllDelegates() {
        if (!isFiring()) {
            m_members.clear();
            return;
        }
        for (T* member : m_members)
            if (!contains(m_toRemove, member)) m_toRemove.push_back(member);
    }

    // The members; while firing, those whose removal is held back still count and
    // those whose addition is held back do not yet.
    size_t count() const { return m_members.size(); }
    // Whether `member` will be told by the next firing.
    bool containsDelegate(const T* member) const {
        const bool current = contains(m_members, member) && !contains(m_toRemove, member);
        return current || contains(m_toAdd, member);
    }
    bool isFiring() const { return m_fireCount > 0; }

    // Calls `call` with each member and `args` (std::invoke: a callable taking T&,
    // or a member function of T), in the order the members were added.
    template <class F, class... Args>
    void fire(F&& call, Args&&... args) {
        Firing firing(*this);
        // Nothing changes m_members while firing, nested firings included.
        const size_t n = m_members.size();
        for (size_t i = 0; i < n; ++i) {
            T* member = m_members[i];
            if (contains(m_toRemove, member)) continue;
            std::invoke(call, *member, args...);
        }
    }

private:
    friend class ScopedObservation<T>;

    struct Firing {
        explicit Firing(DelegateSet& set) : set(set) { ++set.m_fireCount; }
        ~Firing() {
            if (--set.m_fireCount == 0) set.applyHeldBackChanges();
        }
        DelegateSet& set;
    };

    void applyHeldBackChanges() {
        for (T* member : m_toRemove) erase(m_members, member);
        m_toRemove.clear();
        for (T* member : m_toAdd)
            if (!contains(m_members, member)) m_members.push_back(member);
        m_toAdd.clear();
    }

    static bool contains(const std::vector<T*>& list, const T* member) {
        return std::find(list.begin(), list.end(), member) != list.end();
    }
    static void erase(std::vector<T*>& list, const T* member) {
        list.erase(std::remove(list.begin(), list.end(), member), list.end());
    }

#ifndef NDEBUG
    // Whether `member` is held: a member whose removal is held back is not, for it
    // is never touched again.
    static bool holds(const detail::DelegateSetRegistry* registry, const DelegateSetMember* member) {
        if constexpr (std::is_base_of_v<DelegateSetMember, T>) {
            const auto* set = static_cast<const DelegateSet*>(registry);
            auto same = [member](const T* m) { return static_cast<const DelegateSetMember*>(m) == member; };
            for (const T* m : set->m_members)
                if (same(m) && !contains(set->m_toRemove, m)) return true;
            return std::any_of(set->m_toAdd.begin(), set->m_toAdd.end(), same);
        } else {
            return false;
        }
    }
#endif

    std::vector<T*> m_members;
    std::vector<T*> m_toAdd;
    std::vector<T*> m_toRemove;
    int m_fireCount = 0;
    std::vector<ScopedObservation<T>*> m_handles;
};

// Observes a set for as long as the handle lives: made with the set and the
// observer, it adds the observer; destroyed or reset, it removes it. A set
// destroyed first leaves the handle empty. Move-only.
template <class T>
class ScopedObservation {
public:
    ScopedObservation() = default;
    ScopedObservation(DelegateSet<T>& set, T* observer) { observe(set, observer); }
    ~ScopedObservation() { reset(); }
    ScopedObservation(ScopedObservation&& other) noexcept { takeFrom(other); }
    ScopedObservation& operator=(ScopedObservation&& other) noexcept {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    ScopedObservation(const ScopedObservation&) = delete;
    ScopedObservation& operator=(const ScopedObservation&) = delete;

    // Stops the current observation, then adds `observer` to `set`.
    void observe(DelegateSet<T>& set, T* observer) {
        reset();
        if (!observer) return;
        m_set = &set;
        m_observer = observer;
        set.m_handles.push_back(this);
        set.addDelegate(observer);
    }

    void reset() {
        if (!m_set) return;
        DelegateSet<T>* set = std::exchange(m_set, nullptr);
        set->removeDelegate(std::exchange(m_observer, nullptr));
        auto& handles = set->m_handles;
        handles.erase(std::remove(handles.begin(), handles.end(), this), handles.end());
    }

    bool isObserving() const { return m_set != nullptr; }

private:
    friend class DelegateSet<T>;

    void takeFrom(ScopedObservation& other) {
        m_set = std::exchange(other.m_set, nullptr);
        m_observer = std::exchange(other.m_observer, nullptr);
        if (m_set) std::replace(m_set->m_handles.begin(), m_set->m_handles.end(), &other, this);
    }

    DelegateSet<T>* m_set = nullptr;
    T* m_observer = nullptr;
};

}  // namespace fw

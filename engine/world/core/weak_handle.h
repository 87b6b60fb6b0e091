#pragma once
// A weak reference on a record that lists the handles referring to it: whoever frees
// the record clears them first (clearHandles), so a kept handle never dangles. The
// Record has `std::vector<Handle*> handles`; Handle derives from
// WeakHandle<Record, Handle>.

#include <iterator>
#include <vector>

namespace engine::hydra {

template <class Record, class Handle>
class WeakHandle {
public:
    WeakHandle() = default;
    explicit WeakHandle(Record* record) { attach(record); }
    WeakHandle(const WeakHandle& other) { attach(other.m_record); }
    WeakHandle& operator=(const WeakHandle& other) {
        reset(other.m_record);
        return *this;
    }
    ~WeakHandle() { detach(); }

    void clear() { detach(); }
    Record* getRecord() const { return m_record; }

protected:
    // Refers to `record` from now on (nothing when it already does).
    void reset(Record* record) {
        if (record == m_record) return;
        detach();
        attach(record);
    }

private:
    void attach(Record* record) {
        m_record = record;
        if (record) record->handles.push_back(static_cast<Handle*>(this));
    }
    // The last matching entry: a handle copied and dropped at once is near the end.
    void detach() {
        if (!m_record) return;
        auto& handles = m_record->handles;
        for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
            if (*it == static_cast<Handle*>(this)) {
                handles.erase(std::next(it).base());
                break;
            }
        }
        m_record = nullptr;
    }

    Record* m_record = nullptr;
};

// Empties every handle on `record`, before it is freed.
template <class Record>
void clearHandles(Record& record) {
    while (!record.handles.empty()) record.handles.back()->clear();
}

}  // namespace engine::hydra

#pragma once
// Class records: every reflected class has one static record, linked at static
// initialization into a tree that mirrors single inheritance under
// engine::class_base, and numbered depth-first on first use of
// class_info_metadata::instance(). Each class then owns the id range
// [id, lastDescendantId], so a cast is one virtual call and two integer compares.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class class_base;

namespace casting {

// Something another subsystem hangs on a record; deleted with the record.
class class_attachment {
public:
    virtual ~class_attachment() = default;
};

class class_info {
public:
    constexpr class_info() = default;
    class_info(const class_info&) = delete;
    class_info& operator=(const class_info&) = delete;

    int32_t id = 0;
    int32_t lastDescendantId = 0;
    class_info* nextSibling = nullptr;
    class_info* firstChild = nullptr;
    class_info* parent = nullptr;
    const char* name = nullptr;
    uint32_t size = 0;
    void* traits = nullptr;
    std::vector<std::unique_ptr<class_attachment>> attachments;

    // Link flags: a record's links are cleared at most once, whichever of its own
    // registration or a derived class's registration touches it first.
    bool linked = false;

    bool isKindOf(const class_info& base) const { return id >= base.id && lastDescendantId <= base.lastDescendantId; }
};

// Links `record` (named `name`, instances of `size` bytes) under `base`, appending
// it to the end of base's children. Used by ENGINE_CLASS_IMPL.
void registerClassInfo(class_info& record, class_info& base, const char* name, uint32_t size);
// Sets the root's name and size.
void registerRootClassInfo(class_info& root, const char* name, uint32_t size);

// Numbers the tree under `root` depth-first (root gets 0) and fills both indexes.
// byName keeps the last record of a duplicated name.
void numberClassTree(class_info& root, std::map<std::string, class_info*>& byName, std::vector<class_info*>& byId);

class class_info_metadata;

}  // namespace casting

// The root of every reflected class. Its first virtual operation after the
// destructors answers the object's class record.
class class_base {
public:
    virtual ~class_base() {
        if (auto hook = s_destroyHook.load(std::memory_order_relaxed)) hook(this);
    }
    virtual const casting::class_info& getClassInfo() const noexcept;

    // While set, called with every reflected object as its destructor ends: the
    // script layer uses it to invalidate the handles scripts still hold. Costs one
    // predictable branch per destruction while unset.
    using DestroyHook = void (*)(class_base* object) noexcept;
    static std::atomic<DestroyHook> s_destroyHook;

    static casting::class_info& classInfo() noexcept { return s_classInfo; }
    static casting::class_info s_classInfo;

    // Every reflected object is a class_base; only a plain class_base is exactly one.
    static class_base* fastCast(class_base* p) noexcept { return p; }
    static const class_base* fastCastConst(const class_base* p) noexcept { return p; }
    static class_base* exactCast(class_base* p) noexcept {
        return p && p->getClassInfo().id == s_classInfo.id ? p : nullptr;
    }
    static const class_base* exactCastConst(const class_base* p) noexcept {
        return p && p->getClassInfo().id == s_classInfo.id ? p : nullptr;
    }
};

namespace casting {

class class_info_metadata : public class_base {
public:
    // The numbered tree. The first call numbers it; no class may register after.
    static class_info_metadata& instance();

    const casting::class_info& getClassInfo() const noexcept override;
    static casting::class_info s_classInfo;

    class_info* getById(int32_t id) const noexcept {
        if (id < 0 || static_cast<size_t>(id) >= byId.size()) return nullptr;
        return byId[static_cast<size_t>(id)];
    }
    class_info* getByName(const std::string& name) const {
        auto it = byName.find(name);
        return it == byName.end() ? nullptr : it->second;
    }
    size_t size() const noexcept { return byId.size(); }

    std::map<std::string, class_info*> byName;
    std::vector<class_info*> byId;

private:
    class_info_metadata();
};

}  // namespace casting
}  // namespace engine

// First in the class body of every reflected class X: declares the record and the
// cast family. Leaves the access at private.
#define ENGINE_CLASS(X)                                                                                 \
public:                                                                                                 \
    static ::engine::casting::class_info s_classInfo;                                                   \
    static ::engine::casting::class_info& classInfo() noexcept { return s_classInfo; }                  \
    const ::engine::casting::class_info& getClassInfo() const noexcept override { return s_classInfo; } \
    static X* exactCast(::engine::class_base* p) noexcept {                                             \
        return p && p->getClassInfo().id == s_classInfo.id ? static_cast<X*>(p) : nullptr;              \
    }                                                                                                   \
    static const X* exactCastConst(const ::engine::class_base* p) noexcept {                            \
        return p && p->getClassInfo().id == s_classInfo.id ? static_cast<const X*>(p) : nullptr;        \
    }                                                                                                   \
    static X* fastCast(::engine::class_base* p) noexcept {                                              \
        return p && p->getClassInfo().isKindOf(s_classInfo) ? static_cast<X*>(p) : nullptr;             \
    }                                                                                                   \
    static const X* fastCastConst(const ::engine::class_base* p) noexcept {                             \
        return p && p->getClassInfo().isKindOf(s_classInfo) ? static_cast<const X*>(p) : nullptr;       \
    }                                                                                                   \
    template <class B>                                                                                  \
    static std::shared_ptr<X> exactCastShared(const std::shared_ptr<B>& p) noexcept {                   \
        X* r = exactCast(p.get());                                                                      \
        return r ? std::shared_ptr<X>(p, r) : std::shared_ptr<X>();                                     \
    }                                                                                                   \
    template <class B>                                                                                  \
    static std::shared_ptr<X> fastCastShared(const std::shared_ptr<B>& p) noexcept {                    \
        X* r = fastCast(p.get());                                                                       \
        return r ? std::shared_ptr<X>(p, r) : std::shared_ptr<X>();                                     \
    }                                                                                                   \
                                                                                                        \
private:

#define ENGINE_CLASS_CONCAT2(a, b) a##b
#define ENGINE_CLASS_CONCAT(a, b) ENGINE_CLASS_CONCAT2(a, b)

// In X's own source file, at namespace scope, with fully qualified names:
// ENGINE_CLASS_IMPL(engine::SpriteActor, engine::Actor). The record is constant-
// initialized (zero), so other files' initializers may link to it before this one
// runs.
#define ENGINE_CLASS_IMPL(X, Base)                                                     \
    constinit ::engine::casting::class_info X::s_classInfo{};                          \
    namespace {                                                                        \
    [[maybe_unused]] const bool ENGINE_CLASS_CONCAT(s_classRegistered_, __COUNTER__) = \
        (::engine::casting::registerClassInfo(X::s_classInfo, Base::s_classInfo, #X,   \
                                              static_cast<uint32_t>(sizeof(X))),       \
         true);                                                                        \
    }

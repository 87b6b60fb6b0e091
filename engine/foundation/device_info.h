#pragma once
// The process-wide registry of facts about the application, the platform, the
// hardware, the network, the display and the GPU, each under a dotted key such as
// "display.size". A value is stored, or produced on every read by a getter. The
// platform's subclass fills its keys when built and the GPU keys once a GL
// context is current; other files add keys from the install event.

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/foundation/math.h"

namespace evt {
class Event;
}
namespace qvlb {
class Ref;
}

namespace engine {

// Debug-marker functions of the GL driver (group push/pop, single marker). The
// defaults do nothing, so the renderer can call them unconditionally.
struct RendererDebugLabelAPI {
    RendererDebugLabelAPI();

    void (*pushGroupMarker)(int length, const char* text);
    void (*popGroupMarker)();
    void (*insertEventMarker)(int length, const char* text);
};

// The key-value store behind DeviceInfo. Keys are NOT copied: they must outlive
// the store (string literals); they are hashed and compared by their characters.
// The typed getters never convert: asking for another type finds nothing.
class DeviceInfoStore {
public:
    using BoolGetter = std::function<bool()>;
    using IntGetter = std::function<int()>;
    using StringGetter = std::function<std::string()>;
    using Vector2iGetter = std::function<Vector2<int>()>;

    DeviceInfoStore();

    // Each replaces the key's value. A null key is ignored.
    void set(const char* key, bool value);
    void set(const char* key, int value);
    void set(const char* key, float value);
    void set(const char* key, const char* value);  // stored as std::string; null stores ""
    void set(const char* key, const std::string& value);
    void set(const char* key, const Vector2<int>& value);
    void set(const char* key, const RendererDebugLabelAPI& value);
    void setBoolGetter(const char* key, BoolGetter getter);
    void setIntGetter(const char* key, IntGetter getter);
    void setStringGetter(const char* key, StringGetter getter);
    void setVector2iGetter(const char* key, Vector2iGetter getter);

    // The stored value of exactly that type, or the result of a stored getter
    // of that type (called on every read); empty otherwise.
    std::optional<std::string> getString(const char* key) const;
    std::optional<int> getInt(const char* key) const;
    std::optional<bool> getBool(const char* key) const;
    std::optional<Vector2<int>> getVector2i(const char* key) const;
    // Stored values only: there are no getters of these types.
    std::optional<float> getFloat(const char* key) const;
    std::optional<RendererDebugLabelAPI> getRendererDebugLabelAPI(const char* key) const;

    bool has(const char* key) const;

protected:
    const std::any* find(const char* key) const;

private:
    struct KeyHash {
        size_t operator()(const char* key) const;
    };
    struct KeyEqual {
        bool operator()(const char* a, const char* b) const;
    };
    void put(const char* key, std::any value);

    std::unordered_map<const char*, std::any, KeyHash, KeyEqual> m_values;
};

class DeviceInfo : public DeviceInfoStore {
public:
    DeviceInfo();
    virtual ~DeviceInfo();
    DeviceInfo(const DeviceInfo&) = delete;
    DeviceInfo& operator=(const DeviceInfo&) = delete;

    // Adds the GPU keys (those beginning with "opengl.") from the current GL
    // context. The base class has no GPU to ask.
    virtual void installOpenGLInfo();

    // The registry, built on first use as the platform's subclass.
    static DeviceInfo& instance();

    // "DeviceInfo::getOnInstallInfoEvent": fired once by the base constructor with
    // the store (DeviceInfoStore*), so other files can add their keys.
    static evt::Event& getOnInstallInfoEvent();

    // The key's value on the registry's Lua state (bools, numbers, strings,
    // "v2i" objects; getters called); an empty reference for a missing key or
    // a value Lua cannot hold. Implemented by the Lua area.
    qvlb::Ref pushToLua(const char* key) const;

    // "application.__version_cpp" when it holds a string, else "".
    std::string getDetailedVersionInfo() const;
    // version/changeset/platform type/build configuration, read at call time.
    std::string getFullVersion() const;

    // The platform library registers how its subclass is made; without one the
    // registry is a plain DeviceInfo.
    using Factory = DeviceInfo* (*)();
    static void setFactory(Factory factory);

#if ENGINE_TESTING
    // Destroys the registry; the next instance() builds it anew.
    static void destroyInstance();
#endif
};

}  // namespace engine

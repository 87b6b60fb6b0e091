/*
 * Keeps device and application facts in a map from text keys to typed values, with one shared
 * DeviceInfo on top. Setters wrap a value or a getter function in std::any; the typed readers look
 * the key up and answer nullopt when it is absent or holds another type. Constructing DeviceInfo
 * writes placeholder values first and then fires the install event, whose listeners add entries or
 * replace them. The instance is built on the first instance() call, so a factory has to be set
 * before that to have a say.
 */
#include "engine/foundation/device_info.h"

#include <memory>
#include <string_view>

#include "engine/foundation/events.h"
#include "engine/foundation/test_hooks.h"

namespace engine {
namespace {

// Do-nothing defaults, so that a RendererDebugLabelAPI nobody filled in can still be called
// without a null check.
void noGroupMarker(int, const char*) {}
void noPopGroupMarker() {}

// Constant-initialized, so a platform library may set it from its static initializer.
DeviceInfo::Factory s_factory = nullptr;

std::unique_ptr<DeviceInfo>& instanceSlot() {
    static std::unique_ptr<DeviceInfo> s_instance;
    return s_instance;
}

// A stored value of type T, or the result of a stored getter returning T.
template <class T>
std::optional<T> readValueOrGetter(const std::any* value) {
    if (!value) return std::nullopt;
    // std::any_cast matches the exact type and converts nothing: an entry set as the int 1 reads
    // as nullopt through getBool or getFloat.
    if (const T* stored = std::any_cast<T>(value)) return *stored;
    if (const auto* getter = std::any_cast<std::function<T()>>(value)) {
        // A copy: the getter may replace its own key while it runs.
        std::function<T()> call = *getter;
        if (call) return call();
    }
    return std::nullopt;
}

}  // namespace

RendererDebugLabelAPI::RendererDebugLabelAPI()
    : pushGroupMarker(&noGroupMarker), popGroupMarker(&noPopGroupMarker), insertEventMarker(&noGroupMarker) {}

// Keys hash and compare by their text, not by address, so equal names from different source files
// meet in one entry. Null hashes like empty text but equals only another null.
size_t DeviceInfoStore::KeyHash::operator()(const char* key) const {
    return std::hash<std::string_view>()(key ? std::string_view(key) : std::string_view());
}

bool DeviceInfoStore::KeyEqual::operator()(const char* a, const char* b) const {
    if (!a || !b) return a == b;
    return std::string_view(a) == std::string_view(b);
}

DeviceInfoStore::DeviceInfoStore() { m_values.reserve(100); }

void DeviceInfoStore::put(const char* key, std::any value) {
    if (!key) return;
    m_values.insert_or_assign(key, std::move(value));
}

void DeviceInfoStore::set(const char* key, bool value) { put(key, value); }
void DeviceInfoStore::set(const char* key, int value) { put(key, value); }
void DeviceInfoStore::set(const char* key, float value) { put(key, value); }
// Stored as std::string because getString looks for that type; a bare pointer would not be found.
void DeviceInfoStore::set(const char* key, const char* value) { put(key, std::string(value ? value : "")); }
void DeviceInfoStore::set(const char* key, const std::string& value) { put(key, value); }
void DeviceInfoStore::set(const char* key, const Vector2<int>& value) { put(key, value); }
void DeviceInfoStore::set(const char* key, const RendererDebugLabelAPI& value) { put(key, value); }
void DeviceInfoStore::setBoolGetter(const char* key, BoolGetter getter) { put(key, std::move(getter)); }
void DeviceInfoStore::setIntGetter(const char* key, IntGetter getter) { put(key, std::move(getter)); }
void DeviceInfoStore::setStringGetter(const char* key, StringGetter getter) { put(key, std::move(getter)); }
void DeviceInfoStore::setVector2iGetter(const char* key, Vector2iGetter getter) { put(key, std::move(getter)); }

const std::any* DeviceInfoStore::find(const char* key) const {
    if (!key) return nullptr;
    auto it = m_values.find(key);
    return it == m_values.end() ? nullptr : &it->second;
}

bool DeviceInfoStore::has(const char* key) const { return find(key) != nullptr; }

std::optional<std::string> DeviceInfoStore::getString(const char* key) const {
    return readValueOrGetter<std::string>(find(key));
}

std::optional<int> DeviceInfoStore::getInt(const char* key) const { return readValueOrGetter<int>(find(key)); }

std::optional<bool> DeviceInfoStore::getBool(const char* key) const { return readValueOrGetter<bool>(find(key)); }

std::optional<Vector2<int>> DeviceInfoStore::getVector2i(const char* key) const {
    return readValueOrGetter<Vector2<int>>(find(key));
}

// Reads stored floats only; a stored getter is not run here, unlike in the int and bool readers.
std::optional<float> DeviceInfoStore::getFloat(const char* key) const {
    const std::any* value = find(key);
    if (const float* stored = value ? std::any_cast<float>(value) : nullptr) return *stored;
    return std::nullopt;
}

std::optional<RendererDebugLabelAPI> DeviceInfoStore::getRendererDebugLabelAPI(const char* key) const {
    const std::any* value = find(key);
    if (const auto* stored = value ? std::any_cast<RendererDebugLabelAPI>(value) : nullptr) return *stored;
    return std::nullopt;
}

DeviceInfo::DeviceInfo() {
    set("application.name", "<unknown application>");
    set("application.version", "<unknown version>");
    set("application.hg_changeset", "<unknown changeset>");
    // Registered as getters, so the texts are put together at each read and include values that
    // listeners or later calls set.
    setStringGetter("application.detailed_version_info", [this] { return getDetailedVersionInfo(); });
    setStringGetter("application.full_version", [this] { return getFullVersion(); });
    set("application.build_configuration", "full-release");
    // Fired last, so that listeners can overwrite the placeholders. The cast matters: listeners
    // receive a void pointer and cast it back to DeviceInfoStore. While instance() is building the
    // object its slot is still empty, so a listener has to use the store it is handed and not call
    // instance().
    getOnInstallInfoEvent().fire(static_cast<DeviceInfoStore*>(this));
}

DeviceInfo::~DeviceInfo() = default;

void DeviceInfo::installOpenGLInfo() {}

DeviceInfo& DeviceInfo::instance() {
    std::unique_ptr<DeviceInfo>& slot = instanceSlot();
    if (!slot) {
        slot.reset(s_factory ? s_factory() : new DeviceInfo());
#if ENGINE_TESTING
        testing::addResetHook("engine::DeviceInfo", &DeviceInfo::destroyInstance);
#endif
    }
    return *slot;
}

evt::Event& DeviceInfo::getOnInstallInfoEvent() {
    static evt::Event event("DeviceInfo::getOnInstallInfoEvent",
                            "Called when additional device info should be installed");
    return event;
}

std::string DeviceInfo::getDetailedVersionInfo() const {
    return getString("application.__version_cpp").value_or(std::string());
}

std::string DeviceInfo::getFullVersion() const {
    // A missing part reads as empty text, keeping the separators in place.
    return getString("application.version").value_or(std::string()) + "/" +
           getString("application.hg_changeset").value_or(std::string()) + "/" +
           getString("platform.type").value_or(std::string()) + "/" +
           getString("application.build_configuration").value_or(std::string());
}

void DeviceInfo::setFactory(Factory factory) { s_factory = factory; }

#if ENGINE_TESTING
// The next instance() call builds a new object and fires the install event again; references taken
// before are dead.
void DeviceInfo::destroyInstance() { instanceSlot().reset(); }
#endif

}  // namespace engine

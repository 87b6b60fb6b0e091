#include "framework/push_addon.h"
#include "framework/device_information_addon.h"
#include "framework/runtime/run_loop.h"
#include "platform/os/system_log.h"

namespace fw {
namespace {

RemoteNotificationRegistrar* s_sharedRegistrar = nullptr;

}  // namespace

void NullPushClient::sayUnavailable() {
    if (m_said) return;
    m_said = true;
    platform::systemLog("Push: not available on this system");
}

void NullPushClient::takeOff(const platform::LaunchOptions&, const engine::plist::Value::Dictionary&) {
    sayUnavailable();
}

void NullPushClient::land() { sayUnavailable(); }

RemoteNotificationRegistrar* RemoteNotificationRegistrar::shared() { return s_sharedRegistrar; }

void RemoteNotificationRegistrar::setShared(RemoteNotificationRegistrar* registrar) { s_sharedRegistrar = registrar; }

ShellRemoteNotificationRegistrar::ShellRemoteNotificationRegistrar(RunLoop& loop,
                                                                   std::function<void(const Error&)> failed)
    : m_loop(loop), m_failed(std::move(failed)) {}

ShellRemoteNotificationRegistrar::~ShellRemoteNotificationRegistrar() {
    *m_alive = false;
    if (s_sharedRegistrar == this) s_sharedRegistrar = nullptr;
}

void ShellRemoteNotificationRegistrar::registerForRemoteNotificationTypes(unsigned) {
    m_loop.after(0, [alive = std::weak_ptr<bool>(m_alive), this] {
        if (auto flag = alive.lock(); !flag || !*flag || !m_failed) return;
        m_failed(Error{"PushRegistrar", kUnavailable, "remote notifications are not available"});
    });
}

engine::plist::Value::Dictionary PushAddon::configuration() const {
    using engine::plist::Value;
    return {{"DEVELOPMENT_APP_KEY", Value::string(m_keys.devKey)},
            {"DEVELOPMENT_APP_SECRET", Value::string(m_keys.devSecret)},
            {"PRODUCTION_APP_KEY", Value::string(m_keys.prodKey)},
            {"PRODUCTION_APP_SECRET", Value::string(m_keys.prodSecret)},
            {"APP_STORE_OR_AD_HOC_BUILD", Value::string(m_inProduction ? "YES" : "NO")}};
}

bool PushAddon::active() const {
    return m_services.client && DeviceInformationAddon::shared().systemMajorVersion() >= 3;
}

void PushAddon::applicationDidFinishLaunchingWithOptions(const platform::LaunchOptions& options) {
    if (active()) m_services.client->takeOff(options, configuration());
}

void PushAddon::heavyInitialization() {
    if (!active()) return;
    RemoteNotificationRegistrar* registrar =
        m_services.registrar ? m_services.registrar : RemoteNotificationRegistrar::shared();
    if (registrar) registrar->registerForRemoteNotificationTypes(RemoteNotificationRegistrar::kAllTypes);
}

void PushAddon::didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& token) {
    if (active()) m_services.client->registerDeviceToken(token);
}

void PushAddon::applicationWillTerminate() {
    if (active()) m_services.client->land();
}

}  // namespace fw

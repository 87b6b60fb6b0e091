#pragma once
// The push-notification add-on with its client and the system's registrar. Made by
// the factory with the start-up's settings; nothing of it is called by the
// start-up.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/application_controller_addon.h"

namespace fw {

// The push service's application keys.
struct PushKeys {
    std::string devKey;
    std::string devSecret;
    std::string prodKey;
    std::string prodSecret;
    bool operator==(const PushKeys&) const = default;
};

class RunLoop;

// The push service's client. This base class is a platform without one: it does
// nothing.
class PushClient {
public:
    PushClient() = default;
    virtual ~PushClient() = default;
    PushClient(const PushClient&) = delete;
    PushClient& operator=(const PushClient&) = delete;
    // Starts the client with the application's launch options and the five-entry
    // configuration (PushAddon::configuration).
    virtual void takeOff(const platform::LaunchOptions& /*launchOptions*/,
                         const engine::plist::Value::Dictionary& /*configuration*/) {}
    virtual void registerDeviceToken(const std::vector<uint8_t>& /*token*/) {}
    virtual void land() {}
};

// No push service exists for a desktop build: take-off and landing are accepted
// and say so once, "Push: not available on this system". The configuration's keys
// and secrets are never logged.
class NullPushClient final : public PushClient {
public:
    void takeOff(const platform::LaunchOptions& launchOptions,
                 const engine::plist::Value::Dictionary& configuration) override;
    void land() override;

private:
    void sayUnavailable();
    bool m_said = false;
};

// Asks the system to register the device for remote notifications; the answer
// comes through the application's didRegister.../didFailToRegister... events.
class RemoteNotificationRegistrar {
public:
    // Badge, sound and alert.
    static constexpr unsigned kAllTypes = 7;
    RemoteNotificationRegistrar() = default;
    virtual ~RemoteNotificationRegistrar() = default;
    RemoteNotificationRegistrar(const RemoteNotificationRegistrar&) = delete;
    RemoteNotificationRegistrar& operator=(const RemoteNotificationRegistrar&) = delete;
    virtual void registerForRemoteNotificationTypes(unsigned types) = 0;

    // The shell's registrar; null until set (the push add-on then asks nobody).
    static RemoteNotificationRegistrar* shared();
    static void setShared(RemoteNotificationRegistrar* registrar);
};

// The shell's registrar: there is no push service, so every registration fails on
// the next turn of `loop` with {"PushRegistrar", 3010, "remote notifications are
// not available"}, handed to `failed` (the application's forwarding).
class ShellRemoteNotificationRegistrar final : public RemoteNotificationRegistrar {
public:
    static constexpr int kUnavailable = 3010;
    ShellRemoteNotificationRegistrar(RunLoop& loop, std::function<void(const Error&)> failed);
    ~ShellRemoteNotificationRegistrar() override;
    void registerForRemoteNotificationTypes(unsigned types) override;

private:
    RunLoop& m_loop;
    std::function<void(const Error&)> m_failed;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Starts the push client with the application's credentials and registers the
// device for remote notifications, from system version 3. It does not handle
// received notifications. Made without a client it does nothing.
class PushAddon : public ApplicationControllerAddon {
public:
    struct Services {
        std::shared_ptr<PushClient> client;
        // Null: RemoteNotificationRegistrar::shared() at the heavy initialization.
        RemoteNotificationRegistrar* registrar = nullptr;
    };

    PushAddon() = default;
    PushAddon(PushKeys keys, bool inProduction, Services services)
        : m_keys(std::move(keys)), m_inProduction(inProduction), m_services(std::move(services)) {}

    const PushKeys& keys() const { return m_keys; }
    bool isInProduction() const { return m_inProduction; }
    void setInProduction(bool inProduction) { m_inProduction = inProduction; }

    // "DEVELOPMENT_APP_KEY", "DEVELOPMENT_APP_SECRET", "PRODUCTION_APP_KEY",
    // "PRODUCTION_APP_SECRET" and "APP_STORE_OR_AD_HOC_BUILD" ("YES" / "NO").
    engine::plist::Value::Dictionary configuration() const;

    bool implementsDidFinishLaunchingWithOptions() const override { return true; }
    void applicationDidFinishLaunchingWithOptions(const platform::LaunchOptions& options) override;
    void heavyInitialization() override;
    void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& token) override;
    void didFailToRegisterForRemoteNotificationsWithError(const Error&) override {}
    void applicationWillTerminate() override;

private:
    bool active() const;

    PushKeys m_keys;
    bool m_inProduction = false;
    Services m_services;
};

}  // namespace fw

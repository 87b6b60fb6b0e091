// Owners of exchanges that go while the network stalls: the catalogue and the
// purchase add-on end their own exchanges before they wait for their workers, so
// neither waits for the transport's time-out. The network here is a server on the
// loopback that takes connections and never says a word; the transport's
// time-outs are an hour, so only a cancelled exchange can end in time. A watchdog
// frees the stalled connections after a minute, so that a destructor that waits
// fails the test instead of hanging it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/catalogue/library.h"
#include "framework/device_information_addon.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/secure/keychain.h"
#include "framework/secure/unique_identifier.h"
#include "framework/store/purchase_addon.h"
#include "framework/testing/scripted_store.h"
#include "framework/tests/store_test_support.h"
#include "framework/ws/curl_transport.h"
#include "game/tests/game_test_support.h"

namespace {

// Takes connections on 127.0.0.1 and never answers; each stays open until release().
class SilentServer {
public:
    SilentServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~SilentServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        release();
        if (m_listener >= 0) ::close(m_listener);
    }
    bool ok() const { return m_port != 0; }
    std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(m_port); }
    size_t connections() const { return m_count.load(); }
    // Closes the connections taken so far: the client's exchange fails at once.
    void release() {
        std::lock_guard lock(m_mutex);
        for (int fd : m_open) ::close(fd);
        m_open.clear();
    }

private:
    void run() {
        while (!m_stop) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(m_mutex);
            m_open.push_back(fd);
            ++m_count;
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_count{0};
    std::mutex m_mutex;
    std::vector<int> m_open;
    std::thread m_thread;
};

// Frees the server's connections unless finish() comes within a minute, far
// beyond any scheduling delay: a destructor waiting on the network then returns.
class Watchdog {
public:
    explicit Watchdog(SilentServer& server)
        : m_thread([this, &server] {
              std::unique_lock lock(m_mutex);
              if (!m_finished.wait_for(lock, std::chrono::seconds(60), [this] { return m_done; })) {
                  m_fired = true;
                  server.release();
              }
          }) {}
    ~Watchdog() { finish(); }
    // Whether it had to free the connections.
    bool finish() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_finished.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;
};

std::shared_ptr<fw::ws::CurlTransport> patientTransport() {
    fw::ws::CurlTransport::Options options;
    options.connectTimeout = 3600;
    options.totalTimeout = 3600;
    return std::make_shared<fw::ws::CurlTransport>(options);
}

// Runs the loop until `done`, for at most a minute of real time.
bool pumpUntil(fw::RunLoop& loop, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        loop.runDueTimers();
        loop.performHandoffs();
        loop.waitForHandoffs(0.01);
    }
    return true;
}

class FastDevice : public fw::DeviceInformationAddon {
public:
    FastDevice() : DeviceInformationAddon("x86_64", "7.0") {}
    int devicePerformance() const override { return 100; }
    int deviceConnectivity() const override { return kWiFi; }
};

TEST(StalledDownloadExit, TheCatalogueGoesWithoutWaitingForItsStalledDownload) {
    SilentServer server;
    ASSERT_TRUE(server.ok());
    game_test::TempHome home;
    game_test::SystemLogCapture log;
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    FastDevice device;
    fw::catalogue::LibraryContext context;
    context.runLoop = &loop;
    context.notifications = &notifications;
    context.clock = &clock;
    context.device = &device;
    context.transport = patientTransport();
    context.requiredBundle = home.file("required");
    context.cachesDirectory = home.file("caches");
    context.baseUrl = server.baseUrl();
    context.languages = {"en"};
    auto library = std::make_unique<fw::catalogue::Library>(std::move(context));
    ASSERT_TRUE(library->checkForUpdatesWithURL(server.baseUrl() + "/quorvanelibrary2/latest.plist"));
    ASSERT_TRUE(pumpUntil(loop, [&] { return server.connections() > 0; })) << "the download never connected";

    Watchdog watchdog(server);
    library.reset();
    EXPECT_FALSE(watchdog.finish()) << "the library waited for the stalled download until the watchdog freed it";
    EXPECT_TRUE(log.containsBoth("the catalogue download failed", "cancelled by its owner")) << log.joined();
    loop.shutdown();
}

TEST(StalledDownloadExit, ThePurchaseAddonGoesWithoutWaitingForItsStalledReport) {
    SilentServer server;
    ASSERT_TRUE(server.ok());
    store_test::StoreRuntime rt;
    store_test::TestDevice device;
    store_test::DeviceScope scope(device);
    fw::testing::forgetUniqueIdentifier();
    fw::testing::forgetKeychain();
    auto store = std::make_shared<fw::testing::ScriptedStore>(rt.loop);
    const fw::ws::ServiceConfig service{server.baseUrl(), 7, patientTransport(), nullptr};
    auto addon = std::make_unique<fw::store::StorePurchaseAddon>(
        std::vector<std::string>{"shields_small"},
        fw::store::StorePurchaseAddon::Context{rt.runtime, store, nullptr, nullptr, "game", "", service});
    addon->recordPurchaseForProductWithId("shields_small");
    ASSERT_TRUE(pumpUntil(rt.loop, [&] { return server.connections() > 0; })) << "the report never connected";
    ASSERT_TRUE(addon->isReporting());

    Watchdog watchdog(server);
    addon.reset();
    EXPECT_FALSE(watchdog.finish()) << "the add-on waited for the stalled report until the watchdog freed it";
}

}  // namespace

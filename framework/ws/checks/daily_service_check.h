#pragma once
// What the version check and the installed-app check share: a question to the
// publisher's web service asked at most once a day, on a worker, with the answer
// handled on the main thread.
//
// start() answers false while the date under the check's user-defaults key is
// less than kInterval seconds old (calendar time; a clock set back reads as no
// time). Otherwise the query runs on the context's operation queue and its reply
// (none after any failure) reaches complete() on the main thread through
// RunLoop::runOnMainAndWait; when the loop has shut down the reply is dropped. A
// check with slow work on the reply does it on the worker first (onWorker). The
// check keeps itself alive until then (make it with std::make_shared), and a
// subclass that waits for more (an alert) keeps itself alive longer. Only an
// answered check stores its date (markAnswered), so a failure asks again at the
// next start.

#include <json/json.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/ws/client.h"

namespace fw {

class Operation;
class OperationQueue;
class RunLoop;
class ShellClock;
class UrlOpener;
class UserDefaults;

// The application's services a check uses; all must outlive the check.
struct ServiceCheckContext {
    RunLoop& runLoop;
    UserDefaults& defaults;
    const ShellClock& clock;
    OperationQueue& queue;
    UrlOpener& urlOpener;
    ws::ServiceConfig service;
};

class DailyServiceCheck : public std::enable_shared_from_this<DailyServiceCheck> {
public:
    static constexpr double kInterval = 86400;

    virtual ~DailyServiceCheck() = default;
    DailyServiceCheck(const DailyServiceCheck&) = delete;
    DailyServiceCheck& operator=(const DailyServiceCheck&) = delete;

    // Whether the date under the key is less than kInterval old.
    bool answeredWithinInterval() const;

protected:
    DailyServiceCheck(ServiceCheckContext context, std::string timeKey)
        : m_context(std::move(context)), m_timeKey(std::move(timeKey)) {}

    // Main thread. The gate, then the query on the queue.
    bool start(ws::Parameters parameters);
    // Main thread: the query's reply, or none (what the default onWorker hands over).
    virtual void complete(std::optional<Json::Value> /*reply*/) {}
    // On the worker, with the reply: what the main thread then runs (null: nothing;
    // the check is cancelled or has nothing to hand over). By default complete()
    // with the reply.
    virtual std::function<void()> onWorker(std::optional<Json::Value> reply, const Operation& operation);
    // Stores the calendar date under the key.
    void markAnswered();

    ServiceCheckContext m_context;

private:
    std::string m_timeKey;
};

}  // namespace fw

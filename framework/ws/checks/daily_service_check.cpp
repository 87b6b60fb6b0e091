#include "framework/ws/checks/daily_service_check.h"

#include <algorithm>
#include <cmath>

#include "framework/runtime/operation_queue.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"

namespace fw {

bool DailyServiceCheck::answeredWithinInterval() const {
    const engine::plist::Value* last = m_context.defaults.object(m_timeKey);
    if (!last || !last->is(engine::plist::Kind::Date)) return false;
    const double elapsed = m_context.clock.wall() - static_cast<double>(last->asDate().seconds);
    // A date still to come (a clock set back, a copied file) is no answer: taken as
    // one it would stop the checks until that date.
    return elapsed >= 0 && elapsed < kInterval;
}

bool DailyServiceCheck::start(ws::Parameters parameters) {
    if (answeredWithinInterval()) return false;
    std::shared_ptr<DailyServiceCheck> self = shared_from_this();
    m_context.queue.addOperation([self, parameters = std::move(parameters)](const Operation& operation) {
        const Result<Json::Value> result = ws::Client(self->m_context.service).query(parameters);
        std::optional<Json::Value> reply;
        if (result) reply = result.value();
        const std::function<void()> handOver = self->onWorker(std::move(reply), operation);
        // False: the application is quitting, and the reply goes unhandled.
        if (handOver) self->m_context.runLoop.runOnMainAndWait(handOver);
    });
    return true;
}

std::function<void()> DailyServiceCheck::onWorker(std::optional<Json::Value> reply, const Operation&) {
    return [self = shared_from_this(), reply = std::move(reply)]() mutable { self->complete(std::move(reply)); };
}

void DailyServiceCheck::markAnswered() {
    const double now = m_context.clock.wall();
    m_context.defaults.setDate(m_timeKey, {static_cast<int64_t>(std::floor(std::max(0.0, now)))});
}

}  // namespace fw

// Under --fixed-step the network work in flight on every operation queue is
// awaited before each counted turn, so that its answer lands at the same turn in
// every run; the README says so. kirvolt run as a process against a port that
// takes connections and never answers: the catalogue's download (on the
// catalogue's own queue) gives up at the transport's connect time-out, before the
// first frame is drawn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/tests/kirvolt_process.h"
#include "framework/runtime/operation_queue.h"
#include "framework/ws/curl_transport.h"

namespace {

using namespace kirvolt_test;

TEST(FixedStepNetworkWait, TheCataloguesDownloadIsAwaitedBeforeTheFirstFrame) {
    SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    ScratchDir dir;
    const ProcessRun run =
        runHeadless(dir, "--headless --fixed-step=0.0166666667 --frames=5 --catalogue-base=https://127.0.0.1:" +
                             std::to_string(silent.port()));
    ASSERT_EQ(run.status, 0) << run.output;
    const size_t failed = run.output.find("Library: the catalogue download failed");
    const size_t first = run.output.find("kirvolt: first frame presented");
    ASSERT_NE(failed, std::string::npos) << run.output;
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_LT(failed, first) << "the download was not awaited:\n" << run.output;
    // It ended by the transport's time-out, not by the quit.
    EXPECT_EQ(run.output.find("shut down", failed), std::string::npos) << run.output;
}

// What the fixed-step loop waits on: every queue's waiting and running
// operations, until each has run, been dropped or gone with its queue. A count
// left over would hold every later turn.
TEST(FixedStepNetworkWait, TheProcessCountCoversEveryQueueUntilItsWorkEnds) {
    const size_t before = fw::OperationQueue::operationsInFlight();
    std::atomic<bool> release{false};
    // Runs until released or cancelled.
    auto held = [&release](const fw::Operation& operation) {
        while (!release.load() && !operation.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // The count above `before` once it has come to `extra` (bounded; the answer shows a miss).
    auto settle = [before](size_t extra) {
        for (int i = 0; i < 5000 && fw::OperationQueue::operationsInFlight() != before + extra; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return fw::OperationQueue::operationsInFlight() - before;
    };
    fw::OperationQueue serial(1);
    auto other = std::make_unique<fw::OperationQueue>(1);
    serial.addOperation(held);
    serial.addOperation(held);  // waits behind the first
    other->addOperation(held);
    other->addOperation(held);
    EXPECT_EQ(fw::OperationQueue::operationsInFlight() - before, 4u);
    // The waiting one is dropped; the running one, told, ends.
    serial.cancelAll();
    EXPECT_EQ(settle(2), 2u);
    release = true;
    EXPECT_EQ(settle(0), 0u) << "run operations stay counted";
    // A queue that goes with work running and waiting.
    release = false;
    other->addOperation(held);
    other->addOperation(held);
    EXPECT_EQ(settle(2), 2u);
    other.reset();
    EXPECT_EQ(fw::OperationQueue::operationsInFlight(), before) << "a queue that went left its work counted";
}

// The README's figures for the wait are the code's: the transport's two time-outs
// and the bound on one turn's wait, which the transport's give-up comes before.
// Changing one without the other fails here. Its words are matched across line breaks.
TEST(FixedStepNetworkWait, TheReadmeSaysTheNetworkWorkIsAwaited) {
    auto flowing = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    };
    auto seconds = [](double value) { return std::to_string(static_cast<long long>(value)) + " s"; };
    const std::string readme = flowing(fileText(ENGINE_README));
    const size_t paragraph = readme.find("With `--fixed-step=S` the engine, the timers and the calendar");
    ASSERT_NE(paragraph, std::string::npos) << "the README's --fixed-step paragraph moved";
    const std::string text = readme.substr(paragraph, readme.find("`--frame-stats` writes", paragraph) - paragraph);
    const double connect = fw::ws::CurlTransport::kConnectTimeout, total = fw::ws::CurlTransport::kTotalTimeout;
    const std::string figures[] = {
        "is awaited before each counted turn",
        "each piece of it holds the turn",
        "(" + seconds(connect) + " to connect, the TLS handshake included, and " + seconds(total) + " in all)",
        "no turn waits more than " + std::to_string(app::kQueuedWorkBound.count()) + " s",
        "holds a turn each",
        "about " + seconds(connect) + " at its first turn",
    };
    for (const std::string& words : figures) EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
    // The dev service's section gives the same time-outs.
    EXPECT_NE(
        readme.find("Requests time out after " + seconds(connect) + " connecting and " + seconds(total) + " in all"),
        std::string::npos);
    // Whole seconds, as the README writes them.
    EXPECT_EQ(connect, static_cast<long long>(connect));
    EXPECT_EQ(total, static_cast<long long>(total));
}

}  // namespace

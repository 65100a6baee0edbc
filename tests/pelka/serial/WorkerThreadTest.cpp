/*
 * Tests the worker that runs its job once per Start. 2000 back-to-back starts must give exactly
 * 2000 runs, so none is merged with a run that is still finishing. Setting the shared stop flag
 * and calling Wake must end the thread without running the job, and the next Start must create the
 * thread again.
 */
#include "serial/WorkerThread.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

template <class Pred> bool WaitUntil(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        // Gives up once the limit has passed, so a hung worker fails the check instead of blocking
        // the test.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A start issued while the previous job is still finishing must run too.
TEST(WorkerThread, NoStartIsLost) {
    std::atomic<int32_t> stop{0};
    std::atomic<int> runs{0};
    pelka::WorkerThread worker([&] { runs.fetch_add(1); }, &stop);
    for (int i = 0; i < 2000; ++i)
        worker.Start();
    EXPECT_TRUE(WaitUntil([&] { return runs.load() == 2000; }, std::chrono::seconds(10)));
    // The pause gives any extra run time to happen before the count is checked a second time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs.load(), 2000);
}

TEST(WorkerThread, EndsOnStopAndIsCreatedAnewByTheNextStart) {
    std::atomic<int32_t> stop{0};
    std::atomic<int> runs{0};
    pelka::WorkerThread worker([&] { runs.fetch_add(1); }, &stop);
    ASSERT_TRUE(worker.Running());

    stop.store(1);
    worker.Wake();
    ASSERT_TRUE(WaitUntil([&] { return !worker.Running(); }, std::chrono::seconds(5)));
    EXPECT_EQ(runs.load(), 0);

    stop.store(0);
    worker.Start();
    EXPECT_TRUE(WaitUntil([&] { return runs.load() == 1; }, std::chrono::seconds(5)));
    EXPECT_TRUE(worker.Running());
}

} // namespace

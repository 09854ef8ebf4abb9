// The bridge's workers: a bounded number of threads, every call run in its turn, and a
// refusal (never a crash) when no thread can be had.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/call_workers.h"

namespace talverin {
namespace {

// Holds every job until opened.
class Gate {
public:
    // Counts the caller as waiting and wakes waitForWaiting, then blocks until open(); the count
    // only grows, so it tells how many jobs have reached the gate so far.
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Returns once at least count jobs have entered pass.
    void waitForWaiting(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= count; });
    }
    // Sets the flag under the lock before notifying, so no waiter can miss it, and every later
    // pass returns at once.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(CallWorkers, RunEveryCallWithNeverMoreThanTheLimitAtOnce) {
    CallWorkers workers(4);
    std::atomic<int> running{0}, most{0}, done{0};
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(workers.submit([&] {
            const int now = ++running;
            // Raises most to now; a failed compare_exchange_weak reloads seen, and the loop stops
            // once most is already at least now.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
            std::this_thread::yield();
            --running;
            ++done;
        }));
    }
    // Returns only after all 300 calls have finished, so done is final here.
    workers.waitIdle();
    EXPECT_EQ(done, 300);
    EXPECT_LE(most, 4);
}

TEST(CallWorkers, ACallBeyondTheLimitWaitsForAWorkerToBeFree) {
    CallWorkers workers(2);
    Gate gate;
    std::atomic<int> started{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(workers.submit([&] {
            ++started;
            gate.pass();
        }));
    }
    // Both workers are now held at the gate; the 50 ms pause gives a wrongly started third thread
    // time to increment started.
    gate.waitForWaiting(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(started, 2) << "the third call must wait, not get a thread of its own";
    gate.open();
    workers.waitIdle();
    EXPECT_EQ(started, 3);
}

TEST(CallWorkers, NoThreadToBeHadIsARefusalAndTheCallNeverRuns) {
    // The second argument starts a thread for a worker body; returning false means no thread could
    // be had, so submit refuses.
    CallWorkers workers(64, [](std::function<void()>) { return false; });
    bool ran = false;
    EXPECT_FALSE(workers.submit([&] { ran = true; }));
    // Must return even though the refused call left nothing to run.
    workers.waitIdle();  // nothing is left pending
    EXPECT_FALSE(ran);
}

// When a second thread cannot be started, the worker already running takes the call.
TEST(CallWorkers, ACallQueuedBehindARunningWorkerRunsWhenNoNewThreadStarts) {
    std::atomic<int> starts{0};
    CallWorkers workers(64, [&](std::function<void()> body) {
        // Only the first start succeeds: starts++ is 0 just once.
        if (starts++ > 0) return false;
        std::thread(std::move(body)).detach();
        return true;
    });
    Gate gate;
    std::atomic<int> done{0};
    ASSERT_TRUE(workers.submit([&] {
        gate.pass();
        ++done;
    }));
    gate.waitForWaiting(1);
    // Submitted while the only worker is blocked; starting a second thread fails, yet submit
    // accepts the call, and the first worker runs it once the gate opens.
    ASSERT_TRUE(workers.submit([&] { ++done; }));
    gate.open();
    workers.waitIdle();
    EXPECT_EQ(done, 2);
}

}  // namespace
}  // namespace talverin

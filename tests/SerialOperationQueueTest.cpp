#include "platform/SerialOperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
// What the operations did, in the order they did it; written from the worker, read by the test.
class Trace {
public:
    void add(int step) {
        std::lock_guard lock(m_mutex);
        m_steps.push_back(step);
    }
    std::vector<int> steps() const {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_steps;
};
} // namespace

TEST(SerialOperationQueueTest, RunsOperationsInOrderOneAtATimeOnOneWorkerThread) {
    SerialOperationQueue queue;
    Trace trace;
    std::atomic<int> active = 0;
    std::atomic<int> mostActive = 0;
    std::mutex threadsMutex;
    std::set<std::thread::id> threads;
    constexpr int count = 40;
    for (int i = 0; i < count; ++i) {
        queue.addOperation([&, i] {
            const int now = ++active;
            mostActive = std::max(mostActive.load(), now);
            {
                std::lock_guard lock(threadsMutex);
                threads.insert(std::this_thread::get_id());
            }
            std::this_thread::yield(); // give a second worker, were there one, the chance to overlap
            trace.add(i);
            --active;
        });
    }
    ASSERT_TRUE(queue.waitUntilIdle());

    std::vector<int> expected(count);
    for (int i = 0; i < count; ++i)
        expected[i] = i;
    EXPECT_EQ(trace.steps(), expected);
    EXPECT_EQ(mostActive, 1);
    std::lock_guard lock(threadsMutex);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(SerialOperationQueueTest, OperationAddedFromInsideAnOperationRunsAfterEverythingQueued) {
    // The shape of a check cycle that queues the next one from its own thread.
    SerialOperationQueue queue;
    Trace trace;
    // Hold the worker back until both operations are queued.
    std::promise<void> go;
    queue.addOperation([ready = go.get_future().share()] { ready.wait(); });
    queue.addOperation([&] {
        trace.add(1);
        queue.addOperation([&] { trace.add(4); });
        trace.add(2);
    });
    queue.addOperation([&] { trace.add(3); });
    go.set_value();
    ASSERT_TRUE(queue.waitUntilIdle());
    EXPECT_EQ(trace.steps(), (std::vector<int>{1, 2, 3, 4}));
}

TEST(SerialOperationQueueTest, PauseHoldsBackLaterOperationsUntilItEnds) {
    SerialOperationQueue queue;
    Trace trace;
    std::atomic<bool> shortPause = false;
    std::atomic<bool> endedPause = false;
    queue.addOperation([&] { shortPause = queue.pause(1ms); });
    ASSERT_TRUE(queue.waitUntilIdle());
    EXPECT_TRUE(shortPause);

    queue.addOperation([&] {
        endedPause = queue.pause(300s);
        trace.add(1);
    });
    queue.addOperation([&] { trace.add(2); });

    ASSERT_TRUE(queue.waitUntilPaused());
    EXPECT_TRUE(trace.steps().empty());
    queue.endPause();
    ASSERT_TRUE(queue.waitUntilIdle());
    EXPECT_TRUE(endedPause);
    EXPECT_EQ(trace.steps(), (std::vector<int>{1, 2}));
}

TEST(SerialOperationQueueTest, ShutdownCutsALongPauseShortAndDropsWhatHasNotStarted) {
    Trace trace;
    std::atomic<int> pauseResult = -1;
    auto released = std::make_shared<int>(0);
    std::weak_ptr<int> droppedCapture = released;
    {
        SerialOperationQueue queue;
        queue.addOperation([&] {
            pauseResult = queue.pause(300s) ? 1 : 0;
            trace.add(1);
        });
        queue.addOperation([&, released] { trace.add(2); });
        released.reset();
        ASSERT_TRUE(queue.waitUntilPaused());
        // Returns as soon as the pausing operation has seen the shutdown, not after 300 seconds.
        queue.shutdown();
        EXPECT_TRUE(droppedCapture.expired());
        queue.addOperation([&] { trace.add(3); });
        queue.shutdown();
    } // the destructor after an explicit shutdown has nothing left to do

    EXPECT_EQ(pauseResult, 0);
    EXPECT_EQ(trace.steps(), (std::vector<int>{1}));
}

TEST(SerialOperationQueueTest, DestroyingTheQueueDuringAPauseReturns) {
    std::atomic<bool> pauseResult = true;
    {
        SerialOperationQueue queue;
        queue.addOperation([&] { pauseResult = queue.pause(300s); });
        ASSERT_TRUE(queue.waitUntilPaused());
    }
    EXPECT_FALSE(pauseResult);
}

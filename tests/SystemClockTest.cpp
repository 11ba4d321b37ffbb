/*
 * Exercises the real clock's one-shot timers by pumping the Qt event loop. One test checks that a
 * kept timer fires exactly once and that dropping a handle before it fires suppresses its
 * callback. The other lets a callback destroy its own timer and schedule a replacement while it is
 * firing.
 */
#include "platform/SystemClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Each round blocks up to 50 ms waiting for events instead of busy-spinning, and the 10 s cap
// keeps a clock that never fires from hanging the suite.
void spinUntil(const std::function<bool()>& done) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

} // namespace

TEST(SystemClockTest, TimerFiresOnceAndCancelledTimerNever) {
    SystemClock clock;
    int fired = 0;
    int cancelledFired = 0;
    auto timer = clock.singleShot(10ms, [&] { ++fired; });
    auto cancelled = clock.singleShot(10ms, [&] { ++cancelledFired; });
    EXPECT_TRUE(timer->isActive());
    // Dropping the only handle before the 10 ms pass is expected to cancel the callback.
    cancelled.reset();
    spinUntil([&] { return fired > 0; });
    // One more pass gives a stray second firing, or the cancelled one, a chance to run before the
    // counts are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelledFired, 0);
    EXPECT_FALSE(timer->isActive());
}

TEST(SystemClockTest, ACallbackMayDropAndReplaceItsOwnTimer) {
    SystemClock clock;
    std::unique_ptr<OneShotTimer> timer;
    int rounds = 0;
    std::function<void()> again = [&] {
        ++rounds;
        // This destroys the timer that is firing right now, and the test requires the clock to
        // tolerate that before a new one is scheduled.
        timer.reset();
        if (rounds < 3)
            timer = clock.singleShot(1ms, again);
    };
    timer = clock.singleShot(1ms, again);
    spinUntil([&] { return rounds == 3; });
    EXPECT_EQ(rounds, 3);
}

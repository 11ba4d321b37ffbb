/*
 * Checks NotificationCenter's delivery rules: posting a name calls only that name's observers, at
 * once and in the order they were added, and an observer whose token was removed or whose context
 * object was destroyed is not called, even when that happens inside a callback of the same post.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

TEST(NotificationCenterTest, PostsSynchronouslyToObserversOfThatNameInOrder) {
    NotificationCenter center;
    QObject context;
    std::vector<int> calls;
    center.addObserver(QStringLiteral("a"), &context, [&] { calls.push_back(1); });
    center.addObserver(QStringLiteral("b"), &context, [&] { calls.push_back(2); });
    center.addObserver(QStringLiteral("a"), &context, [&] { calls.push_back(3); });
    center.post(QStringLiteral("a"));
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

TEST(NotificationCenterTest, RemovedOrDestroyedObserversAreNotCalledEvenMidPost) {
    NotificationCenter center;
    QObject keeper;
    auto doomed = std::make_unique<QObject>();
    int first = 0;
    int second = 0;
    int third = 0;
    // Read by reference when the first observer runs, after the addObserver below has stored the
    // real token here.
    NotificationCenter::Token thirdToken = 0;
    center.addObserver(QStringLiteral("n"), &keeper, [&] {
        ++first;
        doomed.reset();                    // the second observer's context goes
        center.removeObserver(thirdToken); // and the third is removed while the post runs
    });
    center.addObserver(QStringLiteral("n"), doomed.get(), [&] { ++second; });
    thirdToken = center.addObserver(QStringLiteral("n"), &keeper, [&] { ++third; });
    center.post(QStringLiteral("n"));
    center.post(QStringLiteral("n"));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(third, 0);
}

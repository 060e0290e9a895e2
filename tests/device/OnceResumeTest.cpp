#include "common/OnceResume.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

TEST(OnceResume, AnOwnerThatGoesHurriesWakeUpsStillQueued)
{
    // Two flows got their turn (their wake-ups wait on the event loop), then their owner goes
    // and no event loop runs again: firing the list at once must still run them, or their frames
    // are never freed.
    QList<OnceResume<int>> waiters;
    QList<int> got;
    const auto wait = [&]() -> QCoro::Task<> {
        got << co_await nextTurn(waiters);
    };
    auto first = wait();
    auto second = wait();
    fireAll(waiters, 1);
    EXPECT_TRUE(got.isEmpty()); // never from inside fire()
    fireAll(waiters, 2, Wake::now);
    EXPECT_EQ(got, QList<int>({1, 1})); // with the value their turn came with
    EXPECT_TRUE(waiters.isEmpty());
    QCoreApplication::processEvents(); // the queued wake-ups find nothing left to do
    EXPECT_EQ(got, QList<int>({1, 1}));
}

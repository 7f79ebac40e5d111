/*
 * Checks that kit::RunOnUiThread called from a std::thread runs its callable on the application's
 * main thread and returns its value, and that on the UI thread it runs at once.
 */
#include "TestUtil.h"
#include "UiThread.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(UiThread, AWorkersCallRunsOnTheUiThreadAndGivesItsResult)
{
    std::atomic<bool> done{false};
    QThread* ranOn = nullptr;
    int result = 0;
    std::thread worker([&] {
        // result and ranOn are read only after the worker has been joined.
        result = kit::RunOnUiThread([&ranOn] {
            ranOn = QThread::currentThread();
            return 42;
        });
        kit::RunOnUiThread([] {});  // calls without a result too
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&done] { return done.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(result, 42);
}

TEST(UiThread, OnTheUiThreadTheCallRunsAtOnce)
{
    EXPECT_EQ(kit::RunOnUiThread([] { return QString::fromLatin1("now"); }), QStringLiteral("now"));
}

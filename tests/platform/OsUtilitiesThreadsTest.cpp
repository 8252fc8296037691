// Events and threads of COsUtilities; also run under ThreadSanitizer.
#include <TovCommon/OsUtilities.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using TovCommon::COsUtilities;

namespace {

using EventHandle = std::unique_ptr<void, bool (*)(void*)>;

// The handle owns the event and destroys it at the end of the scope, so a thread that uses the raw
// pointer from get() has to be joined before its EventHandle goes away.
EventHandle MakeEvent() { return EventHandle(COsUtilities::EventCreate(false), COsUtilities::EventDestroy); }

// The results of EventWait as plain numbers; a wait that fails gives EVENT_WAIT_FAILED instead.
constexpr int SIGNALLED = 0;
constexpr int CANCELLED = 1;
constexpr int TIMED_OUT = 2;

// Uses the steady clock because a change of the system time during the action would distort a
// wall-clock difference.
double MillisecondsOf(const std::function<void()>& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(COsUtilities, NullHandlesAreRejectedWithoutCrashing) {
    EXPECT_FALSE(COsUtilities::EventSet(nullptr));
    EXPECT_FALSE(COsUtilities::EventReset(nullptr));
    EXPECT_FALSE(COsUtilities::EventCancel(nullptr));
    // Destroying null counts as success, unlike the other calls here, which report failure.
    EXPECT_TRUE(COsUtilities::EventDestroy(nullptr));
    EXPECT_EQ(COsUtilities::EVENT_WAIT_FAILED, COsUtilities::EventWait(nullptr, 0));
}

TEST(COsUtilities, SignalIsConsumedByOneWaitAndDoesNotCountUp) {
    EventHandle event = MakeEvent();
    EXPECT_TRUE(COsUtilities::EventSet(event.get()));
    // The first signal is still pending here. If signals were counted, the 20 ms wait below would
    // find a second one and return 0 instead of 2.
    EXPECT_TRUE(COsUtilities::EventSet(event.get()));
    EXPECT_EQ(SIGNALLED, COsUtilities::EventWait(event.get(), 0));
    EXPECT_EQ(TIMED_OUT, COsUtilities::EventWait(event.get(), 20));
}

TEST(COsUtilities, ResetClearsAPendingSignal) {
    EventHandle event = MakeEvent();
    COsUtilities::EventSet(event.get());
    EXPECT_TRUE(COsUtilities::EventReset(event.get()));
    // A timeout of 0 only polls, so a signal that survived the reset would show up at once as
    // SIGNALLED.
    EXPECT_EQ(TIMED_OUT, COsUtilities::EventWait(event.get(), 0));
}

TEST(COsUtilities, CancellationIsReportedOnceAndBeforeAPendingSignal) {
    EventHandle event = MakeEvent();
    COsUtilities::EventSet(event.get());
    EXPECT_TRUE(COsUtilities::EventCancel(event.get()));
    // Signal and cancellation are both pending now. Each wait takes one of them, cancellation
    // first, so the three polls give 1, 0 and then 2.
    EXPECT_EQ(CANCELLED, COsUtilities::EventWait(event.get(), 0));
    EXPECT_EQ(SIGNALLED, COsUtilities::EventWait(event.get(), 0));
    EXPECT_EQ(TIMED_OUT, COsUtilities::EventWait(event.get(), 0));
}

TEST(COsUtilities, WaitTimesOutAfterItsTimeout) {
    EventHandle event = MakeEvent();
    // Starts at a value that is none of the three results, so the check below can't pass unless
    // the wait stored its own.
    int result = -1;
    const double elapsed = MillisecondsOf([&] { result = COsUtilities::EventWait(event.get(), 50); });
    EXPECT_EQ(TIMED_OUT, result);
    // One millisecond of slack below the requested 50 allows for rounding between clocks. There is
    // no upper limit, because a busy machine may wake the waiter late.
    EXPECT_GE(elapsed, 49.0);
}

TEST(COsUtilities, SetFromAnotherThreadWakesTheWaiter) {
    EventHandle event = MakeEvent();
    std::thread setter([&] {
        // Gives the main thread time to block first. If it is slower than that, the signal stays
        // pending and the wait still returns SIGNALLED, so the result does not depend on timing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        COsUtilities::EventSet(event.get());
    });
    EXPECT_EQ(SIGNALLED, COsUtilities::EventWait(event.get(), COsUtilities::INFINITE_TIMEOUT));
    // The lambda holds a reference to event, so the thread must end before the handle is
    // destroyed; destroying a joinable std::thread would also terminate the program.
    setter.join();
}

TEST(COsUtilities, CancelFromAnotherThreadWakesTheWaiter) {
    EventHandle event = MakeEvent();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        COsUtilities::EventCancel(event.get());
    });
    EXPECT_EQ(CANCELLED, COsUtilities::EventWait(event.get(), COsUtilities::INFINITE_TIMEOUT));
    canceller.join();
}

TEST(COsUtilities, SignalsFromAProducerWakeTheConsumerAtMostOnceEach) {
    // Signals that arrive before the consumer waits merge into one, so the consumer wakes at least
    // once and never more often than the producer signalled.
    EventHandle event = MakeEvent();
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < 2000; ++i) {
            COsUtilities::EventSet(event.get());
        }
        done = true;
    });
    int wakeUps = 0;
    while (!done) {
        // The finite timeout brings the loop back to test done. With an infinite wait, the
        // consumer could take the last signal before done is set and then block forever.
        wakeUps += COsUtilities::EventWait(event.get(), 10) == SIGNALLED ? 1 : 0;
    }
    producer.join();
    // The loop can end with a signal still pending, or without running at all if the producer
    // finished first. After the join no more signals can come, so one poll collects the remainder
    // and makes at least one wake-up certain.
    wakeUps += COsUtilities::EventWait(event.get(), 0) == SIGNALLED ? 1 : 0;
    EXPECT_GE(wakeUps, 1);
    EXPECT_LE(wakeUps, 2000);
}

namespace {

// The returned pointer is what a join hands back as the thread's result.
void* ReturnArgument(void* argument) { return argument; }

// The event is set shortly before the thread returns, so a waiter may see the signal while the
// thread is still finishing and has to join it as well.
void* WaitThenSetEvent(void* event) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    COsUtilities::EventSet(event);
    return nullptr;
}

// Keeps its thread alive until the test cancels the event, which lets the test decide when a join
// can succeed.
void* WaitForCancel(void* event) {
    COsUtilities::EventWait(event, COsUtilities::INFINITE_TIMEOUT);
    return nullptr;
}

}  // namespace

TEST(COsUtilities, JoinReturnsTheThreadResult) {
    // The number 42 travels as a pointer value through the argument and the return value into
    // result; it is never dereferenced.
    void* handle = COsUtilities::CreateThread(ReturnArgument, reinterpret_cast<void*>(42));
    ASSERT_NE(nullptr, handle);
    unsigned long thread = reinterpret_cast<unsigned long>(handle);
    unsigned long result = 0;
    EXPECT_TRUE(COsUtilities::WaitForThreadTermination(thread, result, COsUtilities::INFINITE_TIMEOUT));
    EXPECT_EQ(42UL, result);
}

TEST(COsUtilities, TimedJoinFailsWhileTheThreadRunsAndSucceedsAfterwards) {
    EventHandle event = MakeEvent();
    unsigned long thread =
        reinterpret_cast<unsigned long>(COsUtilities::CreateThread(WaitForCancel, event.get()));
    unsigned long result = 0;
    // A join that times out has to leave the thread joinable, because the second call waits for
    // the same thread.
    EXPECT_FALSE(COsUtilities::WaitForThreadTermination(thread, result, 20));
    COsUtilities::EventCancel(event.get());
    EXPECT_TRUE(COsUtilities::WaitForThreadTermination(thread, result, 5000));
}

TEST(COsUtilities, StdThreadFormJoinsOrAcceptsAnEmptyObject) {
    std::thread empty;
    // A default-constructed std::thread has nothing to join, and calling join() on it would throw;
    // the expected answer is success.
    EXPECT_TRUE(COsUtilities::WaitForThreadTermination(empty));

    std::atomic<bool> ran{false};
    std::thread worker([&] { ran = true; });
    EXPECT_TRUE(COsUtilities::WaitForThreadTermination(worker));
    EXPECT_FALSE(worker.joinable());
    EXPECT_TRUE(ran);
}

TEST(COsUtilities, WaitForEventOrThreadJoinsAThreadThatAnnouncesItsEnd) {
    EventHandle ended = MakeEvent();
    unsigned long thread =
        reinterpret_cast<unsigned long>(COsUtilities::CreateThread(WaitThenSetEvent, ended.get()));
    EXPECT_TRUE(COsUtilities::WaitForEventOrThreadTermination(thread, ended.get(),
                                                              COsUtilities::INFINITE_TIMEOUT, 5));
}

TEST(COsUtilities, WaitForEventOrThreadGivesUpAfterItsTotal) {
    EventHandle ended = MakeEvent();
    EventHandle stop = MakeEvent();
    unsigned long thread =
        reinterpret_cast<unsigned long>(COsUtilities::CreateThread(WaitForCancel, stop.get()));
    // Nothing sets ended and the thread waits for stop, so only the total of 30 can end this call.
    EXPECT_FALSE(COsUtilities::WaitForEventOrThreadTermination(thread, ended.get(), 30, 5));
    // A total of 0 or 1 only tries the short join and leaves the event alone.
    COsUtilities::EventSet(ended.get());
    EXPECT_FALSE(COsUtilities::WaitForEventOrThreadTermination(thread, ended.get(), 1, 5));
    // The signal is still there to be taken. Had the call above waited on the event, it would have
    // consumed the signal and this poll would time out.
    EXPECT_EQ(SIGNALLED, COsUtilities::EventWait(ended.get(), 0));

    // Both calls above left the thread running with a pointer to stop, so it is released and
    // joined before the handles are destroyed.
    COsUtilities::EventCancel(stop.get());
    unsigned long result = 0;
    EXPECT_TRUE(COsUtilities::WaitForThreadTermination(thread, result, COsUtilities::INFINITE_TIMEOUT));
}

TEST(COsUtilities, WaitForEventOrThreadStopsWhenTheEventIsCancelled) {
    EventHandle ended = MakeEvent();
    EventHandle stop = MakeEvent();
    unsigned long thread =
        reinterpret_cast<unsigned long>(COsUtilities::CreateThread(WaitForCancel, stop.get()));
    // Cancelled before the wait starts, so the cancellation is already pending. The thread itself
    // does not end until stop is cancelled, so with an infinite total only the cancellation can
    // end the call.
    COsUtilities::EventCancel(ended.get());
    EXPECT_FALSE(COsUtilities::WaitForEventOrThreadTermination(thread, ended.get(),
                                                               COsUtilities::INFINITE_TIMEOUT, 5));
    COsUtilities::EventCancel(stop.get());
    unsigned long result = 0;
    EXPECT_TRUE(COsUtilities::WaitForThreadTermination(thread, result, COsUtilities::INFINITE_TIMEOUT));
}

TEST(COsUtilities, InterlockedCompareExchangeSwapsOnlyOnTheExpectedValue) {
    long volatile target = 5;
    // The new value comes before the expected one. The target holds 5, not 4, so it stays
    // unchanged and the value found is returned.
    EXPECT_EQ(5, COsUtilities::InterlockedCompareExchange(&target, 9, 4));
    EXPECT_EQ(5, target);
    EXPECT_EQ(5, COsUtilities::InterlockedCompareExchange(&target, 9, 5));
    EXPECT_EQ(9, target);
}

TEST(COsUtilities, InterlockedCompareExchangeCountsUpFromManyThreads) {
    long volatile counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                long seen = __atomic_load_n(&counter, __ATOMIC_SEQ_CST);
                // A return value equal to seen means this thread's increment took effect. If two
                // threads both read 7, one stores 8; the other gets 8 back, reads again and stores
                // 9.
                while (COsUtilities::InterlockedCompareExchange(&counter, seen + 1, seen) != seen) {
                    seen = __atomic_load_n(&counter, __ATOMIC_SEQ_CST);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 4 threads with 1000 increments each; a lost update would leave a smaller number.
    EXPECT_EQ(4000, counter);
}

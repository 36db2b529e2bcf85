/*
 * Exercises observable values and signals: who is told of a write, in which order, and what an
 * unsubscribe guarantees. A property stores a value and passes writes on to its observers; a
 * signal only passes on its arguments. Both hand back a Subscription that holds the connection, so
 * the tests keep it in a variable and end it by scope, cancel() or reset(). The threaded tests
 * check that a cancel() which has returned is final.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/base/Signal.hpp"

namespace tavi {
namespace {

// Applies the writes in turn to a property that starts at 0 and returns the values its observer
// heard. The list must not be empty, because its last element is compared with the stored value.
template <class P>
std::vector<int> notificationsFor(const std::vector<int>& writes) {
    P property(0);
    std::vector<int> seen;
    Subscription sub = property.observe([&](const int& v) { seen.push_back(v); });
    for (int w : writes) property.set(w);
    EXPECT_EQ(property.get(), writes.back());
    return seen;
}

TEST(PropertyTest, NotifiesOnChangeOrOnEveryWrite) {
    const std::vector<int> writes{0, 1, 1, 2, 2, 3, 1};
    // The leading 0 equals the starting value and the repeated 1 and 2 change nothing, so four of
    // the seven writes are heard. The final 1 counts again, since only the value just before it
    // matters.
    EXPECT_EQ(notificationsFor<Property<int>>(writes), (std::vector<int>{1, 2, 3, 1}));
    EXPECT_EQ(notificationsFor<AlwaysNotifyProperty<int>>(writes), writes);
}

TEST(PropertyTest, SetReportsWhetherObserversHeard) {
    Property<std::string> name("a");
    EXPECT_FALSE(name.set("a"));
    EXPECT_TRUE(name.set("b"));
    EXPECT_EQ(*name, "b");
    EXPECT_EQ(name->size(), 1u);
    AlwaysNotifyProperty<int> frames;
    EXPECT_TRUE(frames.set(0));
}

// A write made inside an observer is stored at once but delivered only after the current value has
// reached the remaining observers. Here a hears 1 and writes 2, yet b and c still hear 1 first; b
// then writes 3 while hearing 2, and c hears 2 before 3.
TEST(PropertyTest, WritesFromObserversAreHeardInOrderByEveryObserver) {
    Property<int> value(0);
    std::vector<std::vector<int>> heard(3);
    std::vector<int> readByB;
    Subscription a = value.observe([&](const int& v) {
        heard[0].push_back(v);
        if (v == 1) {
            EXPECT_TRUE(value.set(2));
        }
    });
    Subscription b = value.observe([&](const int& v) {
        heard[1].push_back(v);
        readByB.push_back(value.get());  // the stored value is the latest written
        if (v == 2) value.set(3);
    });
    Subscription c = value.observe([&](const int& v) { heard[2].push_back(v); });

    EXPECT_TRUE(value.set(1));
    for (const auto& observer : heard) EXPECT_EQ(observer, (std::vector<int>{1, 2, 3}));
    // While b hears 1, a has already stored 2, so the reads give 2, 2, 3 although the values heard
    // are 1, 2, 3.
    EXPECT_EQ(readByB, (std::vector<int>{2, 2, 3}));
    EXPECT_EQ(value.get(), 3);

    // Delivery is over: the next write notifies at once again.
    EXPECT_TRUE(value.set(4));
    EXPECT_EQ(heard[2], (std::vector<int>{1, 2, 3, 4}));
}

// Delivering the nested write at once would tell the second observer idle and then busy, leaving
// it with a value the property no longer holds.
TEST(PropertyTest, ObserverWritingBackTheOldValueIsHeardAfterTheNewOne) {
    AlwaysNotifyProperty<std::string> text("idle");
    std::vector<std::string> first, second;
    Subscription a = text.observe([&](const std::string& v) {
        first.push_back(v);
        if (v == "busy") text.set("idle");
    });
    Subscription b = text.observe([&](const std::string& v) { second.push_back(v); });
    text.set("busy");
    EXPECT_EQ(first, (std::vector<std::string>{"busy", "idle"}));
    EXPECT_EQ(second, (std::vector<std::string>{"busy", "idle"}));
}

TEST(PropertyTest, DestroyedSubscriptionStopsNotifications) {
    Property<int> value;
    int calls = 0;
    {
        Subscription sub = value.observe([&](const int&) { ++calls; });
        value.set(1);
        EXPECT_EQ(value.observerCount(), 1u);
    }
    value.set(2);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(value.observerCount(), 0u);
}

TEST(SignalTest, ObserversMayUnsubscribeThemselvesAndOthersDuringEmission) {
    Signal<int> signal;
    std::vector<std::string> log;
    Subscription b;
    // Optional, so that the callback can destroy the Subscription object itself rather than only
    // cancel it.
    std::optional<Subscription> self;
    Subscription a = signal.connect([&](int v) {
        log.push_back("a" + std::to_string(v));
        b.cancel();  // b comes later in this emission: it must not be called
    });
    b = signal.connect([&](int v) { log.push_back("b" + std::to_string(v)); });
    self = signal.connect([&](int v) {
        log.push_back("self" + std::to_string(v));
        self.reset();  // destroys the subscription of the observer running now
    });
    Subscription d = signal.connect([&](int v) { log.push_back("d" + std::to_string(v)); });

    signal.emit(1);
    signal.emit(2);
    // Emission 1 loses b to the cancel in a, and self to its own reset after it has logged;
    // emission 2 finds a and d left.
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "self1", "d1", "a2", "d2"}));
    EXPECT_EQ(signal.observerCount(), 2u);
}

// An observer connected from a callback is skipped by the emission in progress. The empty() check
// keeps the second emission from connecting another.
TEST(SignalTest, ObserverAddedDuringEmissionWaitsForTheNextOne) {
    Signal<> signal;
    std::vector<std::string> log;
    std::vector<Subscription> added;
    Subscription first = signal.connect([&] {
        log.push_back("first");
        if (added.empty()) added.push_back(signal.connect([&] { log.push_back("added"); }));
    });
    signal.emit();
    signal.emit();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "first", "added"}));
}

TEST(SignalTest, SubscriptionMayOutliveTheSignal) {
    Subscription sub;
    {
        Signal<int, std::string> signal;
        sub = signal.connect([](int, std::string) {});
        EXPECT_TRUE(sub.isActive());
    }
    sub.cancel();  // the signal is gone: nothing to do, nothing touched
    EXPECT_FALSE(sub.isActive());
}

// Four threads emit 500 times each while connecting and dropping short-lived observers. The
// counter is connected before they start and outlives them, so it must hear 4 * 500 = 2000 calls
// and be the one observer left.
TEST(SignalTest, ConnectAndEmitFromSeveralThreads) {
    Signal<int> signal;
    std::atomic<int> total{0};
    Subscription counter = signal.connect([&](int v) { total += v; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                Subscription transient = signal.connect([](int) {});
                signal.emit(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(total.load(), 2000);
    EXPECT_EQ(signal.observerCount(), 1u);
}

// A cancel on one thread while another emits: once cancel() has returned,
// the observer must neither start nor still be running. Signals and the
// notification center hand out the same kind of subscription.
struct Observable {
    const char* name;
    std::function<Subscription(std::function<void()>)> observe;
    std::function<void()> emit;
};

// The callbacks hold both arguments by reference, so the returned vector must not outlive them.
// The notification center's entry drops the Notification, which gives both sources one signature.
std::vector<Observable> observables(Signal<>& signal, NotificationCenter& center) {
    return {
        {"signal", [&](std::function<void()> fn) { return signal.connect(std::move(fn)); }, [&] { signal.emit(); }},
        {"notification center",
         [&](std::function<void()> fn) {
             return center.addObserver("ping", [fn = std::move(fn)](const Notification&) { fn(); });
         },
         [&] { center.post("ping"); }},
    };
}

// The observer spins until released, which pins the emitter inside the call while another thread
// cancels. finished is read right after cancel() returns, so a cancel() that did not wait would
// usually be caught reading false.
TEST(SignalTest, CancelWaitsForACallInFlightOnAnotherThread) {
    Signal<> signal;
    NotificationCenter center;
    for (const auto& observable : observables(signal, center)) {
        SCOPED_TRACE(observable.name);
        std::atomic<bool> entered{false}, release{false}, finished{false};
        std::atomic<bool> aboutToCancel{false}, finishedWhenCancelReturned{false};
        Subscription sub = observable.observe([&] {
            entered = true;
            while (!release) std::this_thread::yield();
            finished = true;
        });
        std::thread emitter([&] { observable.emit(); });
        while (!entered) std::this_thread::yield();
        std::thread canceller([&] {
            aboutToCancel = true;
            sub.cancel();
            finishedWhenCancelReturned = finished.load();
        });
        while (!aboutToCancel) std::this_thread::yield();
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // let cancel() get going
        release = true;
        canceller.join();
        emitter.join();
        EXPECT_TRUE(finishedWhenCancelReturned);
    }
}

// Waiting for a running call would deadlock when the caller is that very call, so cancel() has to
// return here. Neither the nested emission of 2 nor the later 5 is heard.
TEST(SignalTest, ObserverCancellingItselfDoesNotWaitForItself) {
    Signal<int> signal;
    std::vector<int> heard;
    Subscription sub;
    sub = signal.connect([&](int v) {
        heard.push_back(v);
        sub.cancel();
        signal.emit(v + 1);  // nested: the cancelled observer is not called
    });
    std::thread([&] { signal.emit(1); }).join();
    signal.emit(5);
    EXPECT_EQ(heard, (std::vector<int>{1}));
}

// Bounded in rounds: each round an observer is connected while another
// thread emits, then cancelled; no call may start after cancel() returned.
TEST(SignalTest, NoCallStartsAfterCancelReturnsUnderConcurrentEmission) {
    Signal<> signal;
    NotificationCenter center;
    for (const auto& observable : observables(signal, center)) {
        SCOPED_TRACE(observable.name);
        std::atomic<bool> stop{false};
        std::atomic<int> lateCalls{0};
        std::thread emitter([&] {
            while (!stop) observable.emit();
        });
        for (int round = 0; round < 300; ++round) {
            // Shared and captured by value, so the flags live as long as the callback does,
            // whichever thread drops it last.
            auto cancelled = std::make_shared<std::atomic<bool>>(false);
            auto calls = std::make_shared<std::atomic<int>>(0);
            Subscription sub = observable.observe([cancelled, calls, &lateCalls] {
                if (cancelled->load()) ++lateCalls;
                ++*calls;
            });
            while (calls->load() == 0) std::this_thread::yield();
            // The observer has run at least once by now, so the cancel meets an emitter that is
            // busy calling it. The flag is set only after cancel() returns; a call that sees it
            // set was therefore still running too late.
            sub.cancel();
            cancelled->store(true);
        }
        stop = true;
        emitter.join();
        EXPECT_EQ(lateCalls.load(), 0);
    }
    EXPECT_EQ(signal.observerCount(), 0u);
    EXPECT_EQ(center.observerCount("ping"), 0u);
}

}  // namespace
}  // namespace tavi

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Tavi/base/Property.hpp"
#include "Tavi/base/Signal.hpp"

namespace tavi {
namespace {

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
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "self1", "d1", "a2", "d2"}));
    EXPECT_EQ(signal.observerCount(), 2u);
}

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

}  // namespace
}  // namespace tavi

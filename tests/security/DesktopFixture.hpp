#pragma once

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/platform/keyboard/fake/FakeKeyboard.hpp"
#include "Tavi/platform/session/fake/FakeLoginSession.hpp"
#include "Tavi/security/CredentialService.hpp"
#include "tests/security/CredentialFixture.hpp"

#include <memory>
#include <optional>

namespace tavi::test {

// The credential session of CredentialFixture on virtual time, with a fake
// keyboard and login session and a credential service over them.
class DesktopFixture : public CredentialFixture {
protected:
    DesktopFixture() {
        credentials = std::make_shared<SecureCredentialManager>(keychain, passwordGuard, notifications,
                                                                scheduler.wallClock(), faceFile, scheduler.clock());
        session->setScreenLockState(platform::ScreenLockState::locked);
        // The session locked long ago, its locker found.
        session->lookWith(keyboard);
        session->requestLock();
        (void)session->currentLock();
    }
    ~DesktopFixture() override { service.reset(); }

    // Unlocks the session and stores `password` sealed, as onboarding does.
    void storePassword(std::string_view password) {
        storeSessionKey(keyOf(7));
        unlockWith(keyOf(7));
        auto blob = credentials->seal(bytesOf(password), SealPurpose::password);
        ASSERT_TRUE(blob.has_value());
        ASSERT_TRUE(keychain->save("encryptedPassword", *blob, std::nullopt).has_value());
    }

    std::shared_ptr<CredentialService> makeService() {
        service = CredentialService::make({keychain, credentials, passwordGuard, defaults, keyboard, session},
                                          scheduler, pool, scheduler.wallClock());
        return service;
    }

    template <class T>
    static Task<void> storeResult(Task<T> task, std::shared_ptr<std::optional<T>> out) {
        out->emplace(co_await std::move(task));
    }
    static Task<void> finish(Task<void> task, std::shared_ptr<bool> done) {
        co_await std::move(task);
        *done = true;
    }

    // Runs ready work and pool work, without moving time.
    void settle() {
        do {
            scheduler.runUntilIdle();
        } while (pool.runAll() > 0);
    }

    // Runs `task` to its end, moving virtual time from timer to timer.
    template <class T>
    T run(Task<T> task) {
        auto out = std::make_shared<std::optional<T>>();
        spawn(scheduler, storeResult(std::move(task), out));
        settle();
        while (!*out && scheduler.advanceToNextTimer()) settle();
        EXPECT_TRUE(out->has_value()) << "the task did not finish";
        return std::move(**out);
    }
    void run(Task<void> task) {
        auto done = std::make_shared<bool>(false);
        spawn(scheduler, finish(std::move(task), done));
        settle();
        while (!*done && scheduler.advanceToNextTimer()) settle();
        EXPECT_TRUE(*done) << "the task did not finish";
    }

    // Runs timers up to `d` from now.
    void advance(Duration d) {
        const MonoTime until = scheduler.now() + d;
        settle();
        while (scheduler.nextDue() && *scheduler.nextDue() <= until) {
            scheduler.advanceTo(*scheduler.nextDue());
            settle();
        }
        scheduler.advanceTo(until);
        settle();
    }

    ManualScheduler scheduler;
    ManualTaskPool pool;  // destroyed before the executor its tasks run on
    std::shared_ptr<platform::FakeKeyboard> keyboard = std::make_shared<platform::FakeKeyboard>();
    std::shared_ptr<platform::FakeLoginSession> session = std::make_shared<platform::FakeLoginSession>();
    std::shared_ptr<CredentialService> service;
};

}  // namespace tavi::test

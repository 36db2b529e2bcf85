// Typing into a real X server (Xvfb, started by scripts/with-services) where a
// client of ours plays the screen locker.
#include "Tavi/base/RunLoop.hpp"
#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"
#include "Tavi/platform/session/fake/FakeLoginSession.hpp"
#include "Tavi/security/CredentialService.hpp"
#include "tests/security/CredentialFixture.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/X11ScreenLocker.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace tavi::test {
namespace {

using Result = CredentialService::InjectionResult;
using namespace std::chrono_literals;

class X11TypingTest : public CredentialFixture {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("TAVI_X11_UNAVAILABLE")) GTEST_SKIP() << "no X server: " << why;
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X server: DISPLAY is not set (run under scripts/with-services)";
        displayName = display;
        turn.emplace("x11" + displayName);  // keyboard grabs are server-wide
        keyboard = std::make_shared<platform::XTestKeyboard>(displayName);
        keyboard->tellByConnectionAlone(getpid());  // this test's lockers run in its process
        ASSERT_TRUE(keyboard->isTrusted()) << "the X server offers no XTest";
        session->setScreenLockState(platform::ScreenLockState::locked);
        session->lookWith(keyboard);
        beginLock(MonoTime{});  // long ago, with nobody holding the keyboard
        storeSessionKey(keyOf(3));
        unlockWith(keyOf(3));
        service = CredentialService::make({keychain, credentials, passwordGuard, defaults, keyboard, session}, loop,
                                          pool, systemWallClock());
    }
    void TearDown() override { service.reset(); }

    // The session's lock ends (its source says unlocked) and a new one is
    // asked for at `at`, as the window rules read it; its wait for a locker
    // stays open (the session's wait clock does not move).
    void beginLock(MonoTime at) {
        session->sourcesSay(true);
        session->sourcesSay(false);
        lockClock.set(at);
        session->requestLock();
    }

    void storePassword(std::string_view password) {
        auto blob = credentials->seal(bytesOf(password), SealPurpose::password);
        ASSERT_TRUE(blob.has_value());
        ASSERT_TRUE(keychain->save("encryptedPassword", *blob, std::nullopt).has_value());
    }

    static Task<void> injectAndStop(std::shared_ptr<CredentialService> service,
                                    std::shared_ptr<std::optional<Result>> out, RunLoop* loop) {
        out->emplace(co_await service->injectStoredPassword(true, nullptr));
        loop->stop();
    }
    Result inject() {
        auto out = std::make_shared<std::optional<Result>>();
        spawn(loop, injectAndStop(service, out, &loop));
        loop.run();
        return out->value();
    }

    // After an injection that ended in `result`: `client` has the password
    // when it was typed, and not a single key otherwise.
    static void expectDelivered(X11ScreenLocker& client, Result result, const std::string& password) {
        if (result == Result::injected) {
            EXPECT_EQ(client.waitForEntry(5s), std::optional<std::string>(password));
        } else {
            EXPECT_EQ(client.waitForEntry(200ms), std::nullopt);
            EXPECT_EQ(client.field(), "") << "keys reached a client that is no lock screen";
        }
    }

    std::string displayName;
    std::optional<ServiceTurn> turn;
    RunLoop loop;
    ThreadTaskPool pool{1};
    std::shared_ptr<platform::XTestKeyboard> keyboard;
    ManualMonotonicClock lockClock{MonoTime{}};
    std::shared_ptr<platform::FakeLoginSession> session = std::make_shared<platform::FakeLoginSession>(nullptr, lockClock);
    std::shared_ptr<CredentialService> service;
};

TEST_F(X11TypingTest, TheLockerReceivesExactlyThePasswordAndReturn) {
    const std::string passwords[] = {
        "pässwörd €",
        "пароль",
        "密码",
        "a😀b",
        "with spaces & symbols !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
        "Forty-five characters: ÆØÅ ñ ß ŁŻ 東京 ☃ é 1234",
    };
    ASSERT_EQ(std::u16string(u"Forty-five characters: ÆØÅ ñ ß ŁŻ 東京 ☃ é 1234").size(), 45u);
    const auto mappingBefore = keyboardMapping(displayName);
    ASSERT_FALSE(mappingBefore.empty());
    for (const auto& password : passwords) {
        SCOPED_TRACE(password);
        storePassword(password);
        beginLock(MonoTime{});
        X11ScreenLocker locker(displayName, true, "left over from before");
        ASSERT_TRUE(locker.holdsGrab());
        EXPECT_EQ(inject(), Result::injected);
        const auto entry = locker.waitForEntry(5s);
        ASSERT_TRUE(entry.has_value()) << "Return never reached the locker";
        EXPECT_EQ(*entry, password);
        EXPECT_EQ(locker.entries().size(), 1u);
        EXPECT_EQ(locker.unknownKeys(), 0);
        // The locker has read every key: the remapped ones may go back now
        // (by themselves they go back half a second later).
        keyboard->restoreKeymapNow();
        EXPECT_EQ(keyboardMapping(displayName), mappingBefore) << "the keyboard map was not restored";
    }
}

TEST_F(X11TypingTest, CapsLockDoesNotChangeWhatIsTypedAndStaysOn) {
    storePassword("Mixed Case ä Ä z");
    setCapsLock(displayName, true);
    ASSERT_TRUE(capsLockOn(displayName));
    {
        X11ScreenLocker locker(displayName, true);
        ASSERT_TRUE(locker.holdsGrab());
        EXPECT_EQ(inject(), Result::injected);
        EXPECT_EQ(locker.waitForEntry(5s), std::optional<std::string>("Mixed Case ä Ä z"));
    }
    EXPECT_TRUE(capsLockOn(displayName)) << "Caps Lock is put back";
    setCapsLock(displayName, false);
}

TEST_F(X11TypingTest, WithoutAGrabTheWaitEndsWithTheFieldNotReady) {
    storePassword("never typed");
    const auto mappingBefore = keyboardMapping(displayName);
    X11ScreenLocker window(displayName, false);
    ASSERT_TRUE(window.connected());
    EXPECT_FALSE(keyboard->isSecureInputEnabled());
    EXPECT_EQ(inject(), Result::passwordFieldNotReady);
    EXPECT_EQ(service->statusMessage.get(), "Skipped: the lock screen's password field isn't up.");
    EXPECT_EQ(keyboardMapping(displayName), mappingBefore);
}

// A client of the same user that grabs the keyboard is not a lock screen by
// that alone: only the locker's full-screen cover in front makes it one.
TEST_F(X11TypingTest, OnlyALockerInFrontReceivesThePassword) {
    using Window = X11ScreenLocker::Window;
    const struct {
        const char* name;
        Window window;
        Result result;
    } cases[] = {
        {"a window of the window manager's", Window::managed, Result::passwordFieldNotReady},
        {"a popup menu", Window::popupMenu, Result::passwordFieldNotReady},
        {"a locker's full-screen cover", Window::lockCover, Result::injected},
        {"a cover a pixel short of the edges, as xsecurelock's", Window::insetCover, Result::injected},
    };
    storePassword("for the locker only");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        beginLock(MonoTime{});
        X11ScreenLocker client(displayName, X11ScreenLocker::Input::grab, c.window);
        ASSERT_TRUE(client.holdsGrab());
        EXPECT_TRUE(keyboard->isSecureInputEnabled());
        EXPECT_EQ(inject(), c.result);
        expectDelivered(client, c.result, "for the locker only");
    }
}

// X11 cannot name the client that holds the grab: a full-screen client (a
// game, a remote-desktop client) that covered the screen and held the
// keyboard before the lock began looks like a locker but is none. How long
// it had been there is played by when the lock began; a client that held
// the keyboard as it began is played by a popup menu holding it then, with a
// new cover mapped after the lock began over it, as a locker started on the
// lock maps its own while it tries to grab; the lock may begin again then.
TEST_F(X11TypingTest, AFullScreenClientFromBeforeTheLockIsNoLocker) {
    using platform::Keyboard;
    const struct {
        const char* name;
        Duration lockBeganAfterTheWindow;  // negative: the lock began first
        bool keyboardHeldAsTheLockBegan;
        bool beginsAgain;  // a later beginning with the new cover in front
        bool screensaverActive;
        Result result;
    } cases[] = {
        {"a window there a second longer than a locker's may come before its lock", Keyboard::lockWindowLead + 1s,
         false, false, false, Result::passwordFieldNotReady},
        {"a locker's window mapped a moment before its lock reached us", Keyboard::lockWindowLead / 2, false, false,
         false, Result::injected},
        {"a locker's window mapped after the lock began", -10s, false, false, false, Result::injected},
        {"a new window, but the keyboard held by a client since before the lock", -10s, true, false, false,
         Result::passwordFieldNotReady},
        {"a new window at a later beginning, the keyboard held since before the first", -10s, true, true, false,
         Result::passwordFieldNotReady},
        {"a screensaver that covered the screen and grabbed before it reported itself active",
         Keyboard::lockWindowLead + 1s, false, false, true, Result::injected},
    };
    storePassword("for the locker only");
    // Each case's clients stay connected, hidden, once its case is over: the
    // server would give a client id to the next case's client, which would
    // then inherit its window's history.
    std::vector<std::unique_ptr<X11ScreenLocker>> clients;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& client : clients) client->hide();
        X11ScreenLocker* holder = nullptr;
        if (c.keyboardHeldAsTheLockBegan) {
            holder = clients
                         .emplace_back(std::make_unique<X11ScreenLocker>(displayName, X11ScreenLocker::Input::grab,
                                                                         X11ScreenLocker::Window::popupMenu))
                         .get();
            ASSERT_TRUE(holder->holdsGrab());
            // The lock begins now, as the holder holds the keyboard: the cover to come is new to it.
            ASSERT_LT(c.lockBeganAfterTheWindow, Duration::zero());
            beginLock(BootClock::now());
            ASSERT_EQ(session->currentLock()->locker, std::nullopt);
            ASSERT_EQ(session->lastOutcome(), platform::LockerTracker::Outcome::keyboardHeldAtBeginning);
        }
        const auto input = holder ? X11ScreenLocker::Input::focus : X11ScreenLocker::Input::grab;
        X11ScreenLocker& client = *clients.emplace_back(
            std::make_unique<X11ScreenLocker>(displayName, input, X11ScreenLocker::Window::lockCover));
        ASSERT_TRUE(holder || client.holdsGrab());
        if (holder) {
            // Only the grab held as the lock began keeps the cover from being the locker's.
            const MonoTime began = session->currentLock()->began;
            ASSERT_TRUE(keyboard->lockWindowInFront(began, began).has_value()) << "the cover is not new to the lock";
            if (c.beginsAgain) {
                lockClock.set(BootClock::now());
                session->requestLock();
            }
        } else {
            // The keyboard learns when the window was mapped from the X
            // server's map event, on a thread of its own; a window it has not
            // heard of yet counts as new. Once it has, the window is older
            // than a lock to come.
            const auto heard = [&] {
                const MonoTime later = BootClock::now() + 1h;
                return !keyboard->lockWindowInFront(later, later);
            };
            ASSERT_TRUE(pollUntil(heard, 5s, 10ms)) << "the keyboard never learnt of the client's window";
            beginLock(BootClock::now() + c.lockBeganAfterTheWindow);
        }
        session->setScreensaverActive(c.screensaverActive);
        EXPECT_EQ(inject(), c.result);
        expectDelivered(client, c.result, "for the locker only");
        if (holder) expectDelivered(*holder, c.result, "for the locker only");
    }
    session->setScreensaverActive(false);
}

// Probing for the lock screen while the user types into a window of theirs
// (the screen unlocked during a scan) must not take a single key.
TEST_F(X11TypingTest, ProbingTheKeyboardNeverTakesTheUsersKeys) {
    X11ScreenLocker window(displayName, X11ScreenLocker::Input::focus, X11ScreenLocker::Window::managed);
    ASSERT_TRUE(window.connected());
    std::atomic<bool> typing = true;
    std::thread probe([&] {
        while (typing) EXPECT_FALSE(keyboard->isSecureInputEnabled());
    });
    constexpr int keys = 300;
    typeLetters(displayName, 'k', keys);
    std::string received;
    // A bound, not a wait: the keys come as soon as the server has passed
    // them on, which a machine busy with other tests can slow to seconds.
    for (int i = 0; i < 1000 && received.size() < keys; ++i) {
        std::this_thread::sleep_for(10ms);
        received = window.field();
    }
    typing = false;
    probe.join();
    EXPECT_EQ(received, std::string(keys, 'k'))
        << keys - static_cast<int>(received.size()) << " of " << keys << " keys were lost";
}

TEST_F(X11TypingTest, AGrabByAnotherClientIsTheSecureInput) {
    EXPECT_FALSE(keyboard->isSecureInputEnabled());
    {
        X11ScreenLocker locker(displayName, true);
        ASSERT_TRUE(locker.holdsGrab());
        EXPECT_TRUE(keyboard->isSecureInputEnabled());
        EXPECT_TRUE(keyboard->isSecureInputEnabled()) << "probing must not take the grab away";
    }
    EXPECT_FALSE(keyboard->isSecureInputEnabled());
}

}  // namespace
}  // namespace tavi::test

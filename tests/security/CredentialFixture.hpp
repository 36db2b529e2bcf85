/*
 * Builds a credential manager on fakes that a test can reach directly, so it can script presence,
 * alter stored items and move the clock behind the manager's back. Keychain calls go through a
 * presence guard to the same store object that the tests hold. Session changes come back through
 * the notification center and are counted.
 */
#pragma once

#include "Tavi/base/Bytes.hpp"
#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/platform/defaults/fake/FakeUserDefaults.hpp"
#include "Tavi/platform/directory/fake/FakePasswordDirectory.hpp"
#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"
#include "Tavi/platform/keychain/fake/FakeKeychainStore.hpp"
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace tavi::test {

// Byte i is fill + i modulo 256, so keyOf(7) holds 7 to 38. The same fill gives an equal key
// again.
inline SecureBuffer keyOf(std::uint8_t fill) {
    SecureBuffer key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(fill + i);
    return key;
}

// A credential session over the in-memory Keychain, scripted presence, an
// in-memory directory and defaults, a manual wall clock and a private folder.
class CredentialFixture : public ::testing::Test {
protected:
    CredentialFixture() {
        sessionPosts = notifications.addObserver(std::string(SecureCredentialManager::sessionDidChange),
                                                 [this](const Notification&) { ++sessionChanges; });
    }

    platform::KeychainItemQuery query(std::string_view account, bool legacy = false) const {
        auto q = keychain->baseQuery(account);
        q.dataProtectionKeychain = !legacy;
        return q;
    }
    // Writes to the inner store, past the presence guard, so no scripted presence outcome is used
    // up.
    void storeSessionKey(const SecureBuffer& key) {
        store->put(query("sessionKey"), key.bytes(), platform::ItemProtection::userPresence);
    }
    // Passes a clone, so the caller keeps its own key.
    void unlockWith(const SecureBuffer& key) { credentials->setSessionKey(key.clone()); }

    // Members initialize in declaration order and later ones use earlier ones, so keep
    // dependencies first.
    TempDir dir;
    ScopedLogCapture log;
    std::shared_ptr<platform::FakeUserPresence> presence = std::make_shared<platform::FakeUserPresence>();
    std::shared_ptr<platform::FakeKeychainStore> store = std::make_shared<platform::FakeKeychainStore>();
    std::shared_ptr<Keychain> keychain =
        std::make_shared<Keychain>(std::make_shared<platform::PresenceGuardedKeychainStore>(store, presence));
    std::shared_ptr<platform::FakeUserDefaults> defaults = std::make_shared<platform::FakeUserDefaults>();
    std::shared_ptr<platform::FakePasswordDirectory> directory = std::make_shared<platform::FakePasswordDirectory>();
    NotificationCenter notifications;
    std::shared_ptr<MacPasswordGuard> passwordGuard =
        std::make_shared<MacPasswordGuard>(defaults, directory, notifications);
    ManualWallClock clock;
    std::filesystem::path faceFile = dir / "Tavi" / "face-identities.enc";
    std::shared_ptr<SecureCredentialManager> credentials =
        std::make_shared<SecureCredentialManager>(keychain, passwordGuard, notifications, clock, faceFile);
    int sessionChanges = 0;
    // Declared last and so destroyed first, while the center and the counter its callback uses
    // still exist.
    Subscription sessionPosts;
};

}  // namespace tavi::test

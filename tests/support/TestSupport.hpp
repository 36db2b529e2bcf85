#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavi::test {

// ../shared beside the checkout: real models and face photos. Absent on some machines.
std::filesystem::path sharedDir();
std::optional<std::filesystem::path> sharedModel(const std::string& fileName);
std::optional<std::filesystem::path> sharedFacesDir();

// Folder of helper scripts used by tests (tests/tools).
std::filesystem::path testToolsDir();

// Permission bits (07777) of a path itself (a link is not followed); fails the
// current test when the path cannot be examined.
mode_t permissionsOf(const std::filesystem::path& path);

// The local account that scripts/pam-test-user makes for PAM tests (only on a
// throwaway machine, or when the developer allows it), checked through the PAM
// service file `service` under /etc/pam.d. Otherwise why there is none, as a
// skip message.
struct PamTestAccount {
    std::string user;
    std::string password;
};
std::expected<PamTestAccount, std::string> pamTestAccount(const std::string& service);

// Whether this is a CI run (CI=true): there every test rig is known to work,
// so a rig that cannot start is a fault to report, not a reason to skip.
bool onCi();

// Why the private, throwaway Secret Service that scripts/with-services starts
// is not there; none when it is. Tests never touch a user's own keyring.
std::optional<std::string> secretServiceUnavailable();

// What `fd` gives up to and with its first newline, or what came before it
// ended or `within` was up (then without a newline).
std::string readLine(int fd, std::chrono::milliseconds within);

// Runs `arguments` (the program, found on PATH, then its arguments) with its
// output thrown away; whether it exited with 0 within `within` (one still
// running then is ended).
bool runProgram(std::vector<std::string> arguments, std::chrono::milliseconds within);

// Checks `condition` every `interval` until it holds (true), or until
// `timeout` has passed or `hopeless` holds (false): for what another thread or
// process does in its own time.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval, const std::function<bool()>& hopeless = {});

// A fresh private temporary directory removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace tavi::test

// Skips the current test with a clear message when a shared model is absent.
#define TAVI_REQUIRE_SHARED_MODEL(var, file)                                                          \
    auto var##_opt = ::tavi::test::sharedModel(file);                                                 \
    if (!var##_opt)                                                                                   \
        GTEST_SKIP() << "shared model " << (file) << " not found under " << ::tavi::test::sharedDir() \
                     << "/models; skipping";                                                          \
    const std::filesystem::path var = *var##_opt

#define TAVI_REQUIRE_SHARED_FACES(var)                                                                            \
    auto var##_opt = ::tavi::test::sharedFacesDir();                                                              \
    if (!var##_opt)                                                                                               \
        GTEST_SKIP() << "shared face photos not found under " << ::tavi::test::sharedDir() << "/faces; skipping"; \
    const std::filesystem::path var = *var##_opt

// Skips the current test with `message`, or fails it under CI=true (onCi()),
// where what it needs must be there.
#define TAVI_SKIP_OR_FAIL_ON_CI(message)                                              \
    do {                                                                              \
        if (::tavi::test::onCi()) GTEST_FAIL() << message << " (CI=true: must work)"; \
        GTEST_SKIP() << message;                                                      \
    } while (0)

// Skips the current test with the reason when there is no PAM test account.
#define TAVI_REQUIRE_PAM_TEST_ACCOUNT(var, service)                    \
    auto var##_exp = ::tavi::test::pamTestAccount(service);            \
    if (!var##_exp) GTEST_SKIP() << var##_exp.error() << "; skipping"; \
    const ::tavi::test::PamTestAccount var = *var##_exp

// Skips the current test unless the private Secret Service runs.
#define TAVI_REQUIRE_SECRET_SERVICE()                                                  \
    do {                                                                               \
        if (auto why = ::tavi::test::secretServiceUnavailable()) GTEST_SKIP() << *why; \
    } while (0)

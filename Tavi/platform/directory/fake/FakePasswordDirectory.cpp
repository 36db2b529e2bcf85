/*
 * Answers password checks from a table in memory, with one mutex guarding the table, the scripted
 * failure and the counter. verifyPassword counts the call, then lets a set failure win over the
 * table, so even a correct password gets unknown until setUnavailable is called with nullopt.
 */
#include "Tavi/platform/directory/fake/FakePasswordDirectory.hpp"

namespace tavi::platform {

FakePasswordDirectory::FakePasswordDirectory(std::string currentUser) : currentUser_(std::move(currentUser)) {}

void FakePasswordDirectory::setPassword(const std::string& user, std::string_view password) {
    std::lock_guard lock(mutex_);
    // Setting a user again replaces the earlier password.
    passwords_.insert_or_assign(user, SecureBuffer::fromText(password));
}

void FakePasswordDirectory::setUnavailable(std::optional<std::string> description) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(description);
}

std::string FakePasswordDirectory::currentUserName() const {
    std::lock_guard lock(mutex_);
    return currentUser_;
}

DirectoryAnswer FakePasswordDirectory::verifyPassword(std::string_view userName, const SecureBuffer& password) {
    std::lock_guard lock(mutex_);
    ++checks_;
    if (unavailable_) return {DirectoryVerdict::unknown, *unavailable_};
    auto it = passwords_.find(userName);
    // A missing user is unknown, not invalid: invalid is kept for a password that was compared and
    // differed.
    if (it == passwords_.end()) return {DirectoryVerdict::unknown, "no such user in the directory"};
    return {it->second.equals(password.bytes()) ? DirectoryVerdict::valid : DirectoryVerdict::invalid, {}};
}

std::size_t FakePasswordDirectory::checkCount() const {
    std::lock_guard lock(mutex_);
    return checks_;
}

}  // namespace tavi::platform

#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavi {

// The error of every Keychain operation.
class KeychainError {
public:
    enum class Kind {
        accessControlFailed,
        osStatus,
        itemNotFound,
        unexpectedData,
        authenticationFailed,     // the user's answer was wrong (or nothing could ask)
        authenticationCancelled,  // the user dismissed the prompt
    };

    static KeychainError accessControlFailed(std::string text);
    // `platformMessage` is the store's own message for the status, when it has one.
    static KeychainError osStatus(std::int32_t status, std::optional<std::string> platformMessage);
    static KeychainError itemNotFound();
    static KeychainError unexpectedData();
    static KeychainError authenticationFailed();
    static KeychainError authenticationCancelled();

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }
    // The access-control reason, or the store's message for the status.
    const std::string& text() const { return text_; }

    friend bool operator==(const KeychainError& a, const KeychainError& b);

private:
    KeychainError(Kind kind, std::string text, std::int32_t status)
        : kind_(kind), text_(std::move(text)), status_(status) {}
    Kind kind_;
    std::string text_;  // the access-control reason, or the store's message for the status
    std::int32_t status_ = 0;
};

// The user-facing text.
std::string description(const KeychainError& error);
// The case and its payload, as log lines show it ("osStatus(-25299)").
std::string plainDescription(const KeychainError& error);

}  // namespace tavi

#pragma once

#include <poll.h>

#include <optional>
#include <string>

namespace tavi::platform {

// Xlib ends the process when a read meets a broken connection, so a reader
// polls the connection for these first and reads only from one found whole.
inline constexpr short kX11ConnectionEvents = POLLIN | POLLRDHUP;

// Why the connection is broken, from what poll returned (`polled`, with errno
// as it left it) and what it found on the connection (`revents`); none when
// the connection is whole (an interrupted poll breaks nothing).
std::optional<std::string> brokenX11Connection(int polled, short revents);

}  // namespace tavi::platform

#pragma once

#include <poll.h>

#include <atomic>
#include <optional>
#include <string>

struct _XDisplay;

namespace tavi::platform {

// Xlib ends the process when a read meets a broken connection, so a reader
// polls the connection for these first and reads only from one found whole.
inline constexpr short kX11ConnectionEvents = POLLIN | POLLRDHUP;

// Why the connection is broken, from what poll returned (`polled`, with errno
// as it left it) and what it found on the connection (`revents`); none when
// the connection is whole (an interrupted poll breaks nothing).
std::optional<std::string> brokenX11Connection(int polled, short revents);

// What an owner says once Xlib has found its connection broken.
inline constexpr const char* kX11ConnectionLost = "Xlib found its connection to the X server broken";

// Keeps a break of `display`, a connection of our own, from ending the
// process. Xlib, on meeting a broken connection in any call (a round trip,
// XPending, XCloseDisplay), runs the process's I/O error handler and then the
// connection's exit handler, and libX11's defaults of both exit. Here both
// return for this connection (other connections, the toolkit's, keep the
// handler they had); `lost` turns true and every later call on the
// connection fails at once without touching the socket. The owner stops
// using it on `lost` and still closes it with closeX11Connection. `lost`
// must outlive the connection. Call right after XOpenDisplay.
void surviveX11ConnectionLoss(_XDisplay* display, std::atomic<bool>& lost);

// Closes a connection given to surviveX11ConnectionLoss, whole or broken
// (noticed or not): a broken one is freed without a round trip or an exit.
void closeX11Connection(_XDisplay* display, std::atomic<bool>& lost);

}  // namespace tavi::platform

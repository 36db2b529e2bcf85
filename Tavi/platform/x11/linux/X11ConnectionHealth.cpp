#include "Tavi/platform/x11/linux/X11ConnectionHealth.hpp"

#include <cerrno>
#include <cstring>

namespace tavi::platform {

std::optional<std::string> brokenX11Connection(int polled, short revents) {
    if (polled < 0 && errno != EINTR) return std::string("waiting for its events failed: ") + std::strerror(errno);
    if (polled > 0 && (revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP))) {
        return std::string("the X server closed its connection");
    }
    return std::nullopt;
}

}  // namespace tavi::platform

/*
 * Queries the signal's current action without changing it, then switches to ignoring only if that
 * is still the default.
 */
#include "Tavi/base/FileSizeLimit.hpp"

#include <csignal>

namespace tavi {

void reportFileSizeLimitAsError() {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    }
}

}  // namespace tavi

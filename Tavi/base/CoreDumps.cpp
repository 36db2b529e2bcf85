/*
 * Makes two independent system calls and joins their failures into one text, so a refused first
 * step does not stop the second.
 */
#include "Tavi/base/CoreDumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace tavi {

std::string keepSecretsOutOfCoreDumps() {
    std::string problems;
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        problems += std::string("cannot mark the process not dumpable: ") + std::strerror(errno);
    }
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        // The separator is needed only when both calls failed.
        if (!problems.empty()) problems += "; ";
        problems += std::string("cannot set the core-file limit to zero: ") + std::strerror(errno);
    }
    return problems;
}

}  // namespace tavi

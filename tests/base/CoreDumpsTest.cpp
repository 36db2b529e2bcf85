/*
 * Checks in a forked child that the call leaves the process undumpable and its core limits at
 * zero, with the exit code naming the failed step.
 */
#include "Tavi/base/CoreDumps.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavi {
namespace {

// In a child, so this test process stays as it was.
TEST(CoreDumps, TheProcessBecomesNotDumpableWithNoCoreLimit) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!keepSecretsOutOfCoreDumps().empty()) ::_exit(1);
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(2);
        rlimit core{};
        // The hard limit must be zero too, or the process could raise its soft limit again.
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported a problem, 2: still dumpable, 3: core limit not zero";
}

}  // namespace
}  // namespace tavi

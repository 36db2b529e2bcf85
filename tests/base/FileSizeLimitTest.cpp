#include "Tavi/base/FileSizeLimit.hpp"
#include "Tavi/base/Logger.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace tavi {
namespace {

// In a child, so this test process keeps its limit and its signal handling.
// Standard error is a file already past the file-size limit: the log line
// that no longer fits is dropped and the process goes on.
TEST(FileSizeLimit, ALogLinePastTheLimitIsDroppedAndTheProcessGoesOn) {
    test::TempDir dir;
    const auto file = dir / "stderr.log";
    const std::string earlier(5000, '.');
    std::ofstream(file, std::ios::binary) << earlier;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As a program starts from a shell: an earlier test may have left the
        // signal ignored in this process.
        std::signal(SIGXFSZ, SIG_DFL);
        const int err = ::open(file.c_str(), O_WRONLY | O_APPEND);
        if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(1);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        reportFileSizeLimitAsError();
        setLogSinks({std::make_shared<StderrLogSink>(LogLevel::info)});
        Logger("app").info("starting");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no standard error, 2: no limit";
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier);
}

}  // namespace
}  // namespace tavi

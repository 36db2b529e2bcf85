#include "tests/support/TestSupport.hpp"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tavi::test {

namespace fs = std::filesystem;

fs::path sharedDir() {
    if (const char* env = std::getenv("TAVI_SHARED_DIR"); env && *env) return env;
    return TAVI_SHARED_DIR_DEFAULT;
}

std::optional<fs::path> sharedModel(const std::string& fileName) {
    fs::path p = sharedDir() / "models" / fileName;
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
    return std::nullopt;
}

std::optional<fs::path> sharedFacesDir() {
    fs::path p = sharedDir() / "faces";
    std::error_code ec;
    if (fs::is_directory(p, ec)) return p;
    return std::nullopt;
}

fs::path testToolsDir() {
    if (const char* env = std::getenv("TAVI_TEST_TOOLS"); env && *env) return env;
    return TAVI_TEST_TOOLS_DEFAULT;
}

mode_t permissionsOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "tavi-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace tavi::test

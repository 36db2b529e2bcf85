/*
 * Exercises the file layer against a real temporary folder, covering atomic writes, strict reads
 * and owner-only folders. Tests prepare a path by ordinary calls such as chmod, symlinks or
 * mkfifo, run one library call on it, then check the returned value or errno together with what is
 * left on disk. Cases share no state, since they start from a fresh folder. The size-limit case
 * works in a forked child and reports back through its exit code.
 */
#include "Tavi/base/AtomicFile.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/TestSupport.hpp"

namespace tavi {
namespace {

namespace fs = std::filesystem;

// A failed read is recorded as a non-fatal failure and yields an empty string, so the caller goes
// on. A comparison with "" therefore relies on the expectation in here to tell an empty file from
// an unreadable one.
std::string readText(const fs::path& p) {
    auto bytes = readFile(p);
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(AtomicFile, WritesAndReplacesWithOwnerOnlyMode) {
    test::TempDir tmp;
    const fs::path file = tmp / "face-identities.enc";
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("first")));
    EXPECT_EQ(readText(file), "first");
    EXPECT_EQ(test::permissionsOf(file), 0600u);

    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("second, longer")));
    EXPECT_EQ(readText(file), "second, longer");
    EXPECT_EQ(test::permissionsOf(file), 0600u) << "a replacement is a fresh 0600 file";

    // Empty content is a valid write that leaves an empty file, not an error or a deletion.
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("")));
    EXPECT_EQ(readText(file), "");
    // One entry after three writes means the temporaries were renamed over the target and none was
    // left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// Renaming over a link replaces the link's own directory entry. Opening the path for writing would
// instead have followed it and changed the file it points at.
TEST(AtomicFile, ReplacesASymlinkInsteadOfWritingThroughIt) {
    test::TempDir tmp;
    const fs::path target = tmp / "elsewhere";
    std::ofstream(target) << "untouched";
    fs::create_symlink(target, tmp / "link");
    ASSERT_TRUE(writeFileAtomically(tmp / "link", std::string_view("new")));
    EXPECT_EQ(readText(target), "untouched");
    EXPECT_FALSE(fs::is_symlink(tmp / "link"));
    EXPECT_EQ(readText(tmp / "link"), "new");
}

TEST(AtomicFile, FailureLeavesTheOldFileAndNoTemporary) {
    test::TempDir tmp;
    // The target is a non-empty folder: the rename fails after the temporary was written.
    fs::create_directories(tmp / "target/inner");
    auto r = writeFileAtomically(tmp / "target", std::string_view("data"));
    ASSERT_FALSE(r.has_value());
    // The message has to name the path that could not be written, not just the system's reason.
    EXPECT_NE(r.error().message.find("target"), std::string::npos) << r.error().message;
    EXPECT_TRUE(fs::is_directory(tmp / "target/inner"));
    // The iterator is not recursive, so the one entry is "target" itself; a leftover temporary
    // would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

    // Parent folders are not created for the caller: a missing one comes back as ENOENT.
    auto missing = writeFileAtomically(tmp / "no/such/folder/file", std::string_view("x"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().errorNumber, ENOENT);
}

// A file-size limit (`ulimit -f`) must make the write fail, not end the
// process: in a child, so the limit and any signal stay there.
TEST(AtomicFile, AFileSizeLimitIsAnErrorAndTheOldFileStays) {
    test::TempDir tmp;
    const fs::path file = tmp / "face-identities.enc";
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("old")));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on its paths, so it neither returns into the test runner nor
    // flushes buffers copied from the parent. Its exit code is all the parent learns.
    if (child == 0) {
        // Soft and hard limits are both 4096 bytes, so the 10000-byte write below must cross them.
        // The kernel then raises SIGXFSZ, which by default ends the process; EFBIG is seen only if
        // that signal is ignored, blocked or handled.
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        auto written = writeFileAtomically(file, std::string(10000, 'x'));
        ::_exit(written ? 1 : written.error().errorNumber == EFBIG ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checked before the exit code, which means something only for a child that exited by itself.
    ASSERT_FALSE(WIFSIGNALED(status)) << "the write ended the process with signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: another error than EFBIG, 3: no limit";
    EXPECT_EQ(readText(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, ReadFileErrors) {
    test::TempDir tmp;
    EXPECT_EQ(readFile(tmp / "absent").error().errorNumber, ENOENT);
    // A folder is refused as not being a regular file, with the same EINVAL a FIFO gets below.
    EXPECT_EQ(readFile(tmp.path()).error().errorNumber, EINVAL);
}

// A FIFO in a private file's place would block an open for reading until a
// writer came; a link there could point anywhere.
TEST(AtomicFile, ReadFileRefusesFifosAndLinksWithoutBlocking) {
    test::TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    auto fifo = readFile(tmp / "fifo");
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error().errorNumber, EINVAL);
    EXPECT_NE(fifo.error().message.find("not a regular file"), std::string::npos) << fifo.error().message;

    std::ofstream(tmp / "real") << "contents";
    fs::create_symlink(tmp / "real", tmp / "link");
    fs::create_symlink(tmp / "fifo", tmp / "fifo-link");
    // Both links give ELOOP, even the one to a FIFO, so the link is refused for being a link,
    // whatever its target is.
    for (const char* name : {"link", "fifo-link"}) {
        SCOPED_TRACE(name);
        auto linked = readFile(tmp / name);
        ASSERT_FALSE(linked.has_value());
        EXPECT_EQ(linked.error().errorNumber, ELOOP);
        EXPECT_NE(linked.error().message.find("symbolic link"), std::string::npos) << linked.error().message;
    }
    EXPECT_EQ(readText(tmp / "real"), "contents");
}

// A stale link (a ~/.local/share pointing at a folder since removed) used to
// make the folder creation recurse until the stack overflowed.
TEST(PrivateDirectory, BrokenLinkOnTheWayIsAnError) {
    test::TempDir tmp;
    fs::create_symlink(tmp / "gone", tmp / "share");
    // The broken link is asked for directly, then one and two levels above the requested folder.
    // The error must name the link in all three cases, as that is what the user has to repair.
    for (const fs::path& dir : {tmp / "share", tmp / "share/Tavi", tmp / "share/a/b"}) {
        SCOPED_TRACE(dir.string());
        auto r = ensurePrivateDirectory(dir);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().errorNumber, ENOENT);
        EXPECT_NE(r.error().message.find("broken symbolic link: " + (tmp / "share").string()), std::string::npos)
            << r.error().message;
    }
    // The link's missing target must not be created as a side effect.
    EXPECT_FALSE(fs::exists(tmp / "gone"));

    // A link to a folder that exists is followed like the folder.
    fs::create_directories(tmp / "moved");
    ::chmod((tmp / "moved").c_str(), 0700);
    fs::create_symlink(tmp / "moved", tmp / "share2");
    // Reports existed because the target was already set to 0700; a looser mode is reported as
    // tightened, as the next test shows.
    EXPECT_EQ(ensurePrivateDirectory(tmp / "share2"), PrivateDirectoryResult::existed);
    EXPECT_EQ(ensurePrivateDirectory(tmp / "share2/Tavi"), PrivateDirectoryResult::created);
    EXPECT_TRUE(fs::is_directory(tmp / "moved/Tavi"));
}

TEST(PrivateDirectory, CreatesTightensAndRefuses) {
    test::TempDir tmp;
    const fs::path dir = tmp / "a/b/Tavi";
    EXPECT_EQ(ensurePrivateDirectory(dir), PrivateDirectoryResult::created);
    // The missing parents are created owner-only too, not just the last folder.
    EXPECT_EQ(test::permissionsOf(tmp / "a"), 0700u);
    EXPECT_EQ(test::permissionsOf(dir), 0700u);
    EXPECT_EQ(ensurePrivateDirectory(dir), PrivateDirectoryResult::existed);
    // A trailing slash gives the path an empty last component, which must not count as another
    // folder to create.
    EXPECT_EQ(ensurePrivateDirectory(tmp / "a/b/Tavi/"), PrivateDirectoryResult::existed);

    ::chmod(dir.c_str(), 0750);
    EXPECT_EQ(ensurePrivateDirectory(dir), PrivateDirectoryResult::tightened);
    EXPECT_EQ(test::permissionsOf(dir), 0700u);

    std::ofstream(tmp / "file") << "x";
    auto notDir = ensurePrivateDirectory(tmp / "file");
    ASSERT_FALSE(notDir.has_value());
    EXPECT_EQ(notDir.error().errorNumber, ENOTDIR);
    // A plain file in the middle of the path gives ENOTDIR as well, so it is not mistaken for a
    // missing folder.
    auto under = ensurePrivateDirectory(tmp / "file/sub");
    ASSERT_FALSE(under.has_value());
    EXPECT_EQ(under.error().errorNumber, ENOTDIR);
}

TEST(PrivateDirectory, FolderOfAnotherUserIsLeftAlone) {
    test::TempDir tmp;
    const fs::path dir = tmp / "theirs";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    // Giving a folder away needs privilege, so an ordinary user's run skips here. Where chown
    // works, chmod normally would too, so the EPERM and the untouched 0755 below show a refusal
    // based on ownership.
    if (::chown(dir.c_str(), 12345, 12345) != 0) GTEST_SKIP() << "cannot give a folder to another user here";
    auto r = ensurePrivateDirectory(dir);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().errorNumber, EPERM);
    EXPECT_EQ(test::permissionsOf(dir), 0755u);
}

}  // namespace
}  // namespace tavi

#include "Tavi/base/AtomicFile.hpp"

#include "Tavi/base/FileSizeLimit.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavi {
namespace {

std::unexpected<FileError> failure(int err, const std::string& what, const std::filesystem::path& path) {
    return std::unexpected(FileError{err, what + " " + path.string() + ": " + std::strerror(err)});
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string randomSuffix() {
    unsigned char raw[6] = {};
    std::size_t done = 0;
    while (done < sizeof raw) {
        ssize_t n = ::getrandom(raw + done, sizeof raw - done, GRND_NONBLOCK);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : raw) {
        s += digits[b >> 4];
        s += digits[b & 0x0F];
    }
    return s;
}

std::expected<void, FileError> syncDirectory(const std::filesystem::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return failure(errno, "cannot open folder", dir);
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return failure(errno, "cannot sync folder", dir);
    return {};
}

}  // namespace

std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes, mode_t mode) {
    reportFileSizeLimitAsError();
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::path temp;
    int fd = -1;
    // A fresh name each try; O_EXCL never reuses (or follows) an existing file.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // Appended piecewise: g++ 12 warns falsely (-Wrestrict) on "." + string.
        std::string name = ".";
        name += path.filename().string();
        name += ".tmp-";
        name += randomSuffix();
        temp = dir / name;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) return failure(errno, "cannot create", temp);
    }
    if (fd < 0) return failure(EEXIST, "cannot create a temporary file beside", path);
    Fd file(fd);

    auto abandon = [&](int err, const std::string& what) {
        file.reset();
        ::unlink(temp.c_str());
        return failure(err, what, temp);
    };

    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno, "cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) return abandon(errno, "cannot sync");
    if (::close(file.release()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return failure(err, "cannot close", temp);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return failure(err, "cannot replace", path);
    }
    // The rename is durable only once the folder is synced; the new contents
    // are in place either way, so a failure here is reported but not undone.
    return syncDirectory(dir);
}

std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                                                   mode_t mode) {
    return writeFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

std::expected<std::vector<std::uint8_t>, FileError> readFile(const std::filesystem::path& path) {
    // Opened before it is inspected, so the check and the read see the same
    // file; non-blocking, so a FIFO or device put in its place cannot stall
    // the open; and a link in its place is refused rather than followed.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ELOOP) return failure(ELOOP, "refusing a symbolic link:", path);
        return failure(errno, "cannot open", path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(errno, "cannot inspect", path);
    if (!S_ISREG(st.st_mode)) return failure(EINVAL, "not a regular file:", path);
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(errno, "cannot read", path);
        }
        if (n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

namespace {

// The checks on a folder that exists: ours, and closed to others.
std::expected<PrivateDirectoryResult, FileError> checkExistingFolder(const std::filesystem::path& path,
                                                                     const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR, "not a folder:", path);
    if (st.st_uid != ::geteuid()) return failure(EPERM, "folder belongs to another user:", path);
    if ((st.st_mode & 0077) == 0) return PrivateDirectoryResult::existed;
    if (::chmod(path.c_str(), 0700) != 0) return failure(errno, "cannot restrict permissions of", path);
    return PrivateDirectoryResult::tightened;
}

}  // namespace

std::expected<PrivateDirectoryResult, FileError> ensurePrivateDirectory(const std::filesystem::path& given) {
    if (given.empty()) return failure(EINVAL, "empty folder path", given);
    std::filesystem::path path = given.lexically_normal();
    if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();  // "a/b/" -> "a/b"
    struct stat st {};
    // A link to a folder (a moved ~/.local/share) is followed like the folder.
    if (::stat(path.c_str(), &st) == 0) return checkExistingFolder(path, st);
    if (errno != ENOENT) return failure(errno, "cannot inspect", path);
    // Nothing to follow, yet something may be there: a link whose target is
    // gone. mkdir would only say it exists; it is an error, not ours to mend.
    if (::lstat(path.c_str(), &st) == 0) return failure(ENOENT, "broken symbolic link:", path);
    if (path.has_parent_path() && path.parent_path() != path) {
        const auto parent = path.parent_path();
        struct stat pst {};
        if (::stat(parent.c_str(), &pst) != 0) {
            if (errno != ENOENT) return failure(errno, "cannot inspect", parent);
            // Missing folders on the way are ours to make, private like the last one.
            auto made = ensurePrivateDirectory(parent);
            if (!made) return std::unexpected(made.error());
        } else if (!S_ISDIR(pst.st_mode)) {
            return failure(ENOTDIR, "not a folder:", parent);
        }
    }
    if (::mkdir(path.c_str(), 0700) != 0) {
        if (errno != EEXIST) return failure(errno, "cannot create folder", path);
        // Made meanwhile by someone else: look once more, without recursing.
        if (::stat(path.c_str(), &st) != 0) return failure(errno, "cannot inspect", path);
        return checkExistingFolder(path, st);
    }
    return PrivateDirectoryResult::created;
}

}  // namespace tavi

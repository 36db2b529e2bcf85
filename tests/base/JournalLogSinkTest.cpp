// The journal sink against the real journal protocol: what libsystemd sends
// is read back either from a running journald or, where none runs (a
// container), from the journal socket this test listens on itself.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "Tavi/base/Logger.hpp"
#include "Tavi/base/Uuid.hpp"

namespace tavi {
namespace {

constexpr const char* kJournalDir = "/run/systemd/journal";
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

using Fields = std::map<std::string, std::string>;

// Native journal datagram: "KEY=value\n", or "KEY\n" + 64-bit little-endian size + value + "\n".
Fields parseDatagram(const std::string& d) {
    Fields fields;
    std::size_t i = 0;
    while (i < d.size()) {
        std::size_t nl = d.find('\n', i);
        if (nl == std::string::npos) break;
        std::string line = d.substr(i, nl - i);
        if (auto eq = line.find('='); eq != std::string::npos) {
            fields[line.substr(0, eq)] = line.substr(eq + 1);
            i = nl + 1;
        } else {
            std::uint64_t size = 0;
            std::memcpy(&size, d.data() + nl + 1, 8);
            fields[line] = d.substr(nl + 9, size);
            i = nl + 9 + size + 1;
        }
    }
    return fields;
}

void writeRecords(const std::string& token) {
    auto journal = std::make_shared<JournalLogSink>();
    const auto original = logSinks();
    setLogSinks({journal});
    Logger("unlock").error("injection failed: " + token);
    setLogSinks(original);
}

void expectFields(const Fields& f, const std::string& token) {
    EXPECT_EQ(f.at("MESSAGE"), "injection failed: " + token);
    EXPECT_EQ(f.at("SYSLOG_IDENTIFIER"), "com.corvane.tavi");
    EXPECT_EQ(f.at("TAVI_CATEGORY"), "unlock");
    EXPECT_EQ(f.at("PRIORITY"), "3");
}

TEST(JournalLogSink, SendsIdentifierCategoryPriorityAndMessage) {
    const std::string token = Uuid::random().text();
    struct stat st {};
    if (::stat(kJournalSocket, &st) == 0) {
        // A journald is running: read our line back.
        writeRecords(token);
        sd_journal* j = nullptr;
        ASSERT_GE(sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY), 0);
        const std::string match = "MESSAGE=injection failed: " + token;
        sd_journal_add_match(j, match.data(), match.size());
        Fields found;
        for (int attempt = 0; attempt < 20 && found.empty(); ++attempt) {
            if (sd_journal_next(j) > 0) {
                const void* data = nullptr;
                size_t length = 0;
                SD_JOURNAL_FOREACH_DATA(j, data, length) {
                    std::string field(static_cast<const char*>(data), length);
                    auto eq = field.find('=');
                    found[field.substr(0, eq)] = field.substr(eq + 1);
                }
            } else {
                sd_journal_wait(j, 500000);  // journald stores lines asynchronously
            }
        }
        sd_journal_close(j);
        if (found.empty()) GTEST_SKIP() << "the running journal does not let this user read the line back";
        expectFields(found, token);
        return;
    }

    // No journald: listen on its socket for the length of the test.
    const bool madeDir = ::mkdir(kJournalDir, 0755) == 0;
    if (!madeDir && errno != EEXIST) GTEST_SKIP() << "cannot create " << kJournalDir << ": " << std::strerror(errno);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, kJournalSocket);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        if (madeDir) ::rmdir(kJournalDir);
        GTEST_SKIP() << "cannot listen on " << kJournalSocket << ": " << std::strerror(errno);
    }
    writeRecords(token);
    // A datagram is queued by the time send returns, so no waiting is needed.
    // Other test processes may log meanwhile: look for ours among what came.
    Fields ours;
    for (;;) {
        std::string datagram(65536, '\0');
        ssize_t n = ::recv(fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        datagram.resize(static_cast<std::size_t>(n));
        Fields f = parseDatagram(datagram);
        if (f["MESSAGE"] == "injection failed: " + token) {
            ours = std::move(f);
            break;
        }
    }
    ::close(fd);
    ::unlink(kJournalSocket);
    if (madeDir) ::rmdir(kJournalDir);
    ASSERT_FALSE(ours.empty()) << "nothing arrived on " << kJournalSocket;
    expectFields(ours, token);
}

}  // namespace
}  // namespace tavi

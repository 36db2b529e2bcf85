#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavi {

// The log subsystem: the same string as the application's identifier.
inline constexpr std::string_view kLogSubsystem = "com.corvane.tavi";

// Severity, lowest first. `notice` is the "default" level of the platform log.
enum class LogLevel { debug, info, notice, error, fault };
std::string_view logLevelName(LogLevel level);

// What a line records: a plain message, or one end of a signpost interval.
enum class LogKind { message, intervalBegin, intervalEnd };

struct LogRecord {
    std::string category;
    LogLevel level = LogLevel::notice;
    LogKind kind = LogKind::message;
    std::string message;           // for intervals: the interval's name
    std::uint64_t intervalId = 0;  // pairs the begin and end line of an interval; 0 for messages
    std::chrono::system_clock::time_point time;

    // The line as the journal and standard-error sinks write it.
    std::string text() const;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    // Called from any thread; implementations are thread-safe.
    virtual void write(const LogRecord& record) = 0;
};

// systemd journal: SYSLOG_IDENTIFIER=com.corvane.tavi, TAVI_CATEGORY, PRIORITY, MESSAGE.
class JournalLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
};

// One line per record on standard error, for records at or above `minimum`.
class StderrLogSink final : public LogSink {
public:
    explicit StderrLogSink(LogLevel minimum = LogLevel::debug) : minimum_(minimum) {}
    void write(const LogRecord& record) override;

private:
    LogLevel minimum_;
    std::mutex mutex_;
};

// Keeps every record in memory; tests read it.
class MemoryLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;

    std::vector<LogRecord> records() const;
    // Messages of plain records, optionally only those of one category.
    std::vector<std::string> messages(std::string_view category = {}) const;
    // Whether a plain record with exactly this message (and level, when given) was written.
    bool contains(std::string_view message) const;
    bool contains(std::string_view message, LogLevel level) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// The process-wide set of sinks. Until replaced it is the journal alone.
void setLogSinks(std::vector<std::shared_ptr<LogSink>> sinks);
std::vector<std::shared_ptr<LogSink>> logSinks();

// For tests: routes every record into a fresh memory sink for the life of the
// object, then restores the sinks that were installed before.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    MemoryLogSink& sink() { return *sink_; }
    const MemoryLogSink& sink() const { return *sink_; }

private:
    std::shared_ptr<MemoryLogSink> sink_;
    std::vector<std::shared_ptr<LogSink>> previous_;
};

class Logger;

// A signpost interval: a begin line when made, an end line when ended or destroyed.
class SignpostInterval {
public:
    SignpostInterval() = default;
    SignpostInterval(SignpostInterval&& other) noexcept;
    SignpostInterval& operator=(SignpostInterval&& other) noexcept;
    SignpostInterval(const SignpostInterval&) = delete;
    SignpostInterval& operator=(const SignpostInterval&) = delete;
    ~SignpostInterval();

    // Writes the end line now; later calls and the destructor do nothing.
    void end();
    bool isOpen() const { return id_ != 0; }
    std::uint64_t id() const { return id_; }

private:
    friend class Logger;
    SignpostInterval(std::string category, std::string name, std::uint64_t id);
    std::string category_;
    std::string name_;
    std::uint64_t id_ = 0;
};

// A log handle for one category of the subsystem. Cheap to copy; thread-safe.
class Logger {
public:
    explicit Logger(std::string category) : category_(std::move(category)) {}

    const std::string& category() const { return category_; }

    void log(LogLevel level, std::string_view message) const;
    void debug(std::string_view message) const { log(LogLevel::debug, message); }
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void notice(std::string_view message) const { log(LogLevel::notice, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }
    void fault(std::string_view message) const { log(LogLevel::fault, message); }

    [[nodiscard]] SignpostInterval beginInterval(std::string_view name) const;

private:
    std::string category_;
};

}  // namespace tavi

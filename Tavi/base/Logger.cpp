/*
 * Carries log records from Logger handles and signpost intervals to a process-wide list of sinks.
 * Logger and SignpostInterval fill in a LogRecord and pass it to dispatch, which stamps the time
 * and hands it to each installed sink on the calling thread. The list sits behind a mutex and is
 * copied out for each record, so sinks can be swapped while other threads log. An interval is a
 * begin and an end record sharing one id, where id 0 means that nothing is open.
 */
#include "Tavi/base/Logger.hpp"

#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "Tavi/base/Iso8601.hpp"

namespace tavi {
namespace {

struct SinkRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<LogSink>> sinks{std::make_shared<JournalLogSink>()};
};

// A function-local static is built on first use, so logging works even from the constructors of
// other global objects.
SinkRegistry& registry() {
    static SinkRegistry instance;
    return instance;
}

// Starts at 1 because 0 marks a closed or empty interval.
std::atomic<std::uint64_t> nextIntervalId{1};

// The time is set once, so the sinks agree on it. logSinks() returns a copy, so the registry lock
// is not held during write() and a sink may itself log or change the list. The copied pointers
// keep a sink alive even if it is replaced meanwhile.
void dispatch(LogRecord record) {
    record.time = std::chrono::system_clock::now();
    for (const auto& sink : logSinks()) sink->write(record);
}

// Syslog numbers run the other way from LogLevel: a smaller number is more severe.
int syslogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return 7;   // LOG_DEBUG
        case LogLevel::info: return 6;    // LOG_INFO
        case LogLevel::notice: return 5;  // LOG_NOTICE
        case LogLevel::error: return 3;   // LOG_ERR
        case LogLevel::fault: return 2;   // LOG_CRIT
    }
    // Reached only by a value outside the enumerators, which is treated like notice.
    return 5;
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "default";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    return "default";
}

// Interval lines carry the id so that overlapping intervals of one name can be paired, as in
// "begin load (interval 7)".
std::string LogRecord::text() const {
    switch (kind) {
        case LogKind::message: return message;
        case LogKind::intervalBegin: return "begin " + message + " (interval " + std::to_string(intervalId) + ")";
        case LogKind::intervalEnd: return "end " + message + " (interval " + std::to_string(intervalId) + ")";
    }
    return message;
}

void JournalLogSink::write(const LogRecord& record) {
    const std::string text = record.text();
    // Copied into a string because %s needs a terminating null, which a string_view does not
    // promise.
    const std::string subsystem(kLogSubsystem);
    // A journal that is not running simply drops the line: logging never fails the caller.
    if (record.kind == LogKind::message) {
        // Each format string takes its own arguments from the list, and the final nullptr ends it;
        // leaving it out would make the call read past the arguments.
        sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%i", syslogPriority(record.level), "SYSLOG_IDENTIFIER=%s",
                        subsystem.c_str(), "TAVI_CATEGORY=%s", record.category.c_str(), nullptr);
    } else {
        sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%i", syslogPriority(record.level), "SYSLOG_IDENTIFIER=%s",
                        subsystem.c_str(), "TAVI_CATEGORY=%s", record.category.c_str(), "TAVI_SIGNPOST=%s",
                        record.kind == LogKind::intervalBegin ? "begin" : "end", "TAVI_SIGNPOST_NAME=%s",
                        record.message.c_str(), "TAVI_SIGNPOST_ID=%llu",
                        static_cast<unsigned long long>(record.intervalId), nullptr);
    }
}

void StderrLogSink::write(const LogRecord& record) {
    // Relies on the enumerators of LogLevel being declared from lowest to highest severity.
    if (record.level < minimum_) return;
    std::string line = formatIso8601(record.time);
    line += ' ';
    line += kLogSubsystem;
    line += '[';
    line += record.category;
    line += "] ";
    line += logLevelName(record.level);
    line += ": ";
    line += record.text();
    line += '\n';
    std::lock_guard lock(mutex_);
    // One write per line so lines from other writers do not interleave inside it.
    std::size_t done = 0;
    // write() may accept only part of the line, so the loop goes on from the first byte not yet
    // written.
    while (done < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void MemoryLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> MemoryLogSink::records() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can go through it while other threads keep
    // logging.
    return records_;
}

std::vector<std::string> MemoryLogSink::messages(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) {
        // Interval lines are left out, since their message is only the interval's name. An empty
        // category matches every plain record.
        if (r.kind != LogKind::message) continue;
        if (!category.empty() && r.category != category) continue;
        out.push_back(r.message);
    }
    return out;
}

bool MemoryLogSink::contains(std::string_view message) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : records_)
        if (r.kind == LogKind::message && r.message == message) return true;
    return false;
}

bool MemoryLogSink::contains(std::string_view message, LogLevel level) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : records_)
        if (r.kind == LogKind::message && r.message == message && r.level == level) return true;
    return false;
}

void MemoryLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void setLogSinks(std::vector<std::shared_ptr<LogSink>> sinks) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // A record whose dispatch has already copied the old list still goes to the old sinks.
    reg.sinks = std::move(sinks);
}

std::vector<std::shared_ptr<LogSink>> logSinks() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.sinks;
}

// The old list is saved in the initialiser, before the body replaces it. Nested captures must end
// in reverse order, or an outer list is restored too early.
ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<MemoryLogSink>()), previous_(logSinks()) {
    setLogSinks({sink_});
}

ScopedLogCapture::~ScopedLogCapture() { setLogSinks(std::move(previous_)); }

SignpostInterval::SignpostInterval(std::string category, std::string name, std::uint64_t id)
    : category_(std::move(category)), name_(std::move(name)), id_(id) {}

SignpostInterval::SignpostInterval(SignpostInterval&& other) noexcept
    : category_(std::move(other.category_)), name_(std::move(other.name_)), id_(other.id_) {
    // With its id cleared, the moved-from object's destructor writes nothing; otherwise the
    // interval would get two end lines.
    other.id_ = 0;
}

SignpostInterval& SignpostInterval::operator=(SignpostInterval&& other) noexcept {
    if (this != &other) {
        // Closes the interval held so far, whose name and id are about to be overwritten and could
        // not be reported afterwards.
        end();
        category_ = std::move(other.category_);
        name_ = std::move(other.name_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

SignpostInterval::~SignpostInterval() { end(); }

void SignpostInterval::end() {
    if (id_ == 0) return;
    LogRecord record;
    record.category = category_;
    record.level = LogLevel::info;
    record.kind = LogKind::intervalEnd;
    record.message = name_;
    record.intervalId = id_;
    // Cleared once the record has its copy, so a second end() or the destructor returns early.
    id_ = 0;
    dispatch(std::move(record));
}

void Logger::log(LogLevel level, std::string_view message) const {
    LogRecord record;
    record.category = category_;
    record.level = level;
    record.message = std::string(message);
    dispatch(std::move(record));
}

SignpostInterval Logger::beginInterval(std::string_view name) const {
    // Relaxed order is enough: the ids only have to differ, and no other data is published through
    // the counter.
    const std::uint64_t id = nextIntervalId.fetch_add(1, std::memory_order_relaxed);
    LogRecord record;
    record.category = category_;
    record.level = LogLevel::info;
    record.kind = LogKind::intervalBegin;
    record.message = std::string(name);
    record.intervalId = id;
    dispatch(std::move(record));
    // The begin line is already out here. A caller that drops the result ends the interval at
    // once.
    return SignpostInterval(category_, std::string(name), id);
}

}  // namespace tavi

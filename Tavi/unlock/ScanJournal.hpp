#pragma once

#include "Tavi/base/Json.hpp"
#include "Tavi/base/Logger.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavi {

// The scan journal: one compact, key-sorted JSON object per line for every
// scan that ran to an outcome, oldest first, the last 500 kept. Nothing in
// the program reads it back; it is for people looking into how scans went.
// Every failure is logged in the "journal" category and swallowed.
class ScanJournal {
public:
    static constexpr std::size_t maximumLines = 500;
    static constexpr std::string_view fileName = "scan-journal.jsonl";

    // One scan. Millisecond values other than averageFrameMs, maxFrameMs,
    // unlockAfterReturnMs and cameraFirstFrameMs count from the scan's signal.
    struct Entry {
        std::chrono::system_clock::time_point at{};
        std::string trigger;
        std::string outcome;
        std::optional<std::int64_t> firstFrameMs;
        std::optional<std::int64_t> firstFaceMs;
        std::optional<std::int64_t> firstUsableMs;
        std::optional<std::int64_t> firstMatchMs;
        std::optional<std::int64_t> livenessMs;
        std::int64_t decisionMs = 0;
        std::optional<std::int64_t> unlockAfterReturnMs;
        std::optional<std::int64_t> cameraFirstFrameMs;
        float threshold = 0;
        std::string liveness;
        std::optional<float> bestFrameCentroid;  // a value below -0.5 is not written
        std::optional<float> bestFusedCentroid;  // a value below -0.5 is not written
        std::optional<float> bestFusedSample;    // a value below -0.5 is not written
        std::int64_t frames = 0;
        std::int64_t framesWithFace = 0;
        std::int64_t framesUsable = 0;
        std::int64_t framesTooFar = 0;
        std::optional<float> minFaceWidth;
        std::optional<float> maxFaceWidth;
        std::int64_t averageFrameMs = 0;
        std::int64_t maxFrameMs = 0;
        bool extended = false;
        bool farFaceTaken = false;
        std::int64_t deviceChecks = 0;
        std::optional<std::string> learning;
        std::int64_t rejectedThisLock = 0;
        std::optional<std::string> livenessConfirmedBy;
        std::int64_t textureFrames = 0;
        std::optional<float> textureMedian;
        std::optional<float> textureMin;
        std::optional<float> textureMax;
        std::optional<std::int64_t> textureWouldConfirmMs;
        std::optional<float> swayParallaxMax;
        std::optional<float> swayYawRangeMax;

        // Every non-optional field, and each optional one that has a finite
        // value (a NaN or infinite optional is left out rather than losing the
        // whole line). A non-finite threshold cannot be written.
        std::expected<json::Json, json::JsonError> encode() const;
        // Every non-optional key is required; an optional key may be missing or null.
        static std::expected<Entry, json::JsonError> decode(const json::Json& object);

        // Field by field; a NaN is never equal.
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    explicit ScanJournal(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}

    const std::filesystem::path& fileURL() const { return fileURL_; }

    // The line for an entry, without its line feed.
    static std::expected<std::string, json::JsonError> encodeLine(const Entry& entry);

    // Adds the entry as the new last line and keeps the last 500 lines. The
    // file is rewritten atomically and created 0600; a missing folder is
    // created 0700, an existing one is left as it is. A missing file counts
    // as empty and lines that are not UTF-8 text are dropped; any other read
    // failure leaves the file alone.
    void append(const Entry& entry) const;

private:
    std::filesystem::path fileURL_;
    Logger log_{"journal"};
};

// Pairs a matched scan's journal entry with the report of its unlock
// confirmation, which may come before or after the entry. Both carry the
// scan's generation, and only an entry and a report of the same scan are
// joined. Each attach returns the lines that are ready, oldest first.
struct PendingJournalLine {
    struct Result {
        std::optional<std::int64_t> unlockAfterReturnMs;
        std::optional<std::string> learning;
        friend bool operator==(const Result&, const Result&) = default;
    };
    struct WaitingEntry {
        ScanJournal::Entry entry;
        std::int64_t generation = 0;
        friend bool operator==(const WaitingEntry&, const WaitingEntry&) = default;
    };
    struct WaitingResult {
        Result result;
        std::int64_t generation = 0;
        friend bool operator==(const WaitingResult&, const WaitingResult&) = default;
    };

    std::optional<WaitingEntry> entry;
    std::optional<WaitingResult> result;

    // A waiting entry of an older scan is returned as it is (it will get no
    // report); a waiting report of an older scan is dropped. With the report
    // of this scan waiting, the completed entry is returned.
    std::vector<ScanJournal::Entry> attachEntry(ScanJournal::Entry newEntry, std::int64_t generation);
    // A waiting entry of an older scan is returned as it is; a report of an
    // older scan than the waiting entry is dropped. With this scan's entry
    // waiting, the completed entry is returned.
    std::vector<ScanJournal::Entry> attachResult(Result report, std::int64_t generation);

    friend bool operator==(const PendingJournalLine&, const PendingJournalLine&) = default;
};

}  // namespace tavi

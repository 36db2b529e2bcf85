/*
 * Turns the record of one scan into a JSON line and back, and keeps a bounded file of such lines.
 * Encoding and decoding each hold on to the first error they meet and report it once at the end,
 * so the field lists need no checks in between. Appending reads the whole file, drops what is
 * damaged or too old and replaces the file in one write. The pairing code at the end does no file
 * work: it holds at most one entry and one report, matches them by generation and returns the
 * entries that are ready to be written.
 */
#include "Tavi/unlock/ScanJournal.hpp"

#include "Tavi/base/AtomicFile.hpp"
#include "Tavi/base/Iso8601.hpp"
#include "Tavi/base/Utf8.hpp"

#include <cerrno>
#include <cmath>
#include <string_view>
#include <sys/stat.h>

namespace tavi {

namespace {

using json::Json;
using json::JsonError;

// One member of the line. Optional floats that are absent or not finite are
// left out; so are the similarity fields below -0.5, which mean "never scored".
class LineWriter {
public:
    void integer(const char* key, std::int64_t value) { object_[key] = value; }
    void integer(const char* key, const std::optional<std::int64_t>& value) {
        if (value) object_[key] = *value;
    }
    void boolean(const char* key, bool value) { object_[key] = value; }
    void text(const char* key, const std::string& value) { object_[key] = value; }
    void text(const char* key, const std::optional<std::string>& value) {
        if (value) object_[key] = *value;
    }
    // A value that cannot be encoded adds no member and records an error under its key. Only the
    // first error is kept, and finish() then refuses the whole object.
    void number(const char* key, float value) {
        auto encoded = json::encodeFloat(value);
        if (!encoded) {
            if (!error_) error_ = JsonError{std::string(key) + ": " + encoded.error().message};
            return;
        }
        object_[key] = std::move(*encoded);
    }
    // The finite check comes first so that an absent, NaN or infinite optional is skipped here and
    // never reaches the plain overload, where it could fail the whole line.
    void number(const char* key, const std::optional<float>& value) {
        if (value && std::isfinite(*value)) number(key, *value);
    }
    // With -1 the member is left out, with -0.5 it is still written. NaN fails the comparison, and
    // positive infinity passes it but is dropped by number().
    void similarity(const char* key, const std::optional<float>& value) {
        if (value && *value >= -0.5f) number(key, value);
    }

    // Callable only on an expiring writer, because it moves the object out. Callers write
    // std::move(w).finish() as their last step.
    std::expected<Json, JsonError> finish() && {
        if (error_) return std::unexpected(*error_);
        return std::move(object_);
    }

private:
    Json object_ = Json::object();
    std::optional<JsonError> error_;
};

// Stores a decoded value in its field, or leaves the field at its default and remembers the error.
// Later errors don't replace an earlier one, so the caller sees the first failing key in reading
// order.
template <class T>
void take(std::optional<JsonError>& error, std::expected<T, JsonError> value, T& into) {
    if (!value) {
        if (!error) error = value.error();
        return;
    }
    into = std::move(*value);
}

}  // namespace

// The keys here must match those in decode(), which requires the ones written unconditionally. A
// new field therefore has to be added in both places, and as an optional if older lines are still
// to decode.
std::expected<Json, JsonError> ScanJournal::Entry::encode() const {
    LineWriter w;
    w.text("at", formatIso8601(at));
    w.text("trigger", trigger);
    w.text("outcome", outcome);
    w.integer("firstFrameMs", firstFrameMs);
    w.integer("firstFaceMs", firstFaceMs);
    w.integer("firstUsableMs", firstUsableMs);
    w.integer("firstMatchMs", firstMatchMs);
    w.integer("livenessMs", livenessMs);
    w.integer("decisionMs", decisionMs);
    w.integer("unlockAfterReturnMs", unlockAfterReturnMs);
    w.integer("cameraFirstFrameMs", cameraFirstFrameMs);
    w.number("threshold", threshold);
    w.text("liveness", liveness);
    w.similarity("bestFrameCentroid", bestFrameCentroid);
    w.similarity("bestFusedCentroid", bestFusedCentroid);
    w.similarity("bestFusedSample", bestFusedSample);
    w.integer("frames", frames);
    w.integer("framesWithFace", framesWithFace);
    w.integer("framesUsable", framesUsable);
    w.integer("framesTooFar", framesTooFar);
    w.number("minFaceWidth", minFaceWidth);
    w.number("maxFaceWidth", maxFaceWidth);
    w.integer("averageFrameMs", averageFrameMs);
    w.integer("maxFrameMs", maxFrameMs);
    w.boolean("extended", extended);
    w.boolean("farFaceTaken", farFaceTaken);
    w.integer("deviceChecks", deviceChecks);
    w.text("learning", learning);
    w.integer("rejectedThisLock", rejectedThisLock);
    w.text("livenessConfirmedBy", livenessConfirmedBy);
    w.integer("textureFrames", textureFrames);
    w.number("textureMedian", textureMedian);
    w.number("textureMin", textureMin);
    w.number("textureMax", textureMax);
    w.integer("textureWouldConfirmMs", textureWouldConfirmMs);
    w.number("swayParallaxMax", swayParallaxMax);
    w.number("swayYawRangeMax", swayYawRangeMax);
    return std::move(w).finish();
}

std::expected<ScanJournal::Entry, JsonError> ScanJournal::Entry::decode(const Json& object) {
    if (!object.is_object()) return std::unexpected(JsonError{"a journal line must be an object"});
    Entry e;
    std::optional<JsonError> error;
    std::string at;
    take(error, json::get<std::string>(object, "at"), at);
    // Parsed only if the text was read; otherwise the empty string would be reported as a bad date
    // and hide the real error, such as a missing key.
    if (!error) {
        auto parsed = parseIso8601(at);
        if (!parsed) return std::unexpected(JsonError{"at: not an ISO-8601 date"});
        e.at = *parsed;
    }
    take(error, json::get<std::string>(object, "trigger"), e.trigger);
    take(error, json::get<std::string>(object, "outcome"), e.outcome);
    take(error, json::getOptional<std::int64_t>(object, "firstFrameMs"), e.firstFrameMs);
    take(error, json::getOptional<std::int64_t>(object, "firstFaceMs"), e.firstFaceMs);
    take(error, json::getOptional<std::int64_t>(object, "firstUsableMs"), e.firstUsableMs);
    take(error, json::getOptional<std::int64_t>(object, "firstMatchMs"), e.firstMatchMs);
    take(error, json::getOptional<std::int64_t>(object, "livenessMs"), e.livenessMs);
    take(error, json::get<std::int64_t>(object, "decisionMs"), e.decisionMs);
    take(error, json::getOptional<std::int64_t>(object, "unlockAfterReturnMs"), e.unlockAfterReturnMs);
    take(error, json::getOptional<std::int64_t>(object, "cameraFirstFrameMs"), e.cameraFirstFrameMs);
    take(error, json::get<float>(object, "threshold"), e.threshold);
    take(error, json::get<std::string>(object, "liveness"), e.liveness);
    take(error, json::getOptional<float>(object, "bestFrameCentroid"), e.bestFrameCentroid);
    take(error, json::getOptional<float>(object, "bestFusedCentroid"), e.bestFusedCentroid);
    take(error, json::getOptional<float>(object, "bestFusedSample"), e.bestFusedSample);
    take(error, json::get<std::int64_t>(object, "frames"), e.frames);
    take(error, json::get<std::int64_t>(object, "framesWithFace"), e.framesWithFace);
    take(error, json::get<std::int64_t>(object, "framesUsable"), e.framesUsable);
    take(error, json::get<std::int64_t>(object, "framesTooFar"), e.framesTooFar);
    take(error, json::getOptional<float>(object, "minFaceWidth"), e.minFaceWidth);
    take(error, json::getOptional<float>(object, "maxFaceWidth"), e.maxFaceWidth);
    take(error, json::get<std::int64_t>(object, "averageFrameMs"), e.averageFrameMs);
    take(error, json::get<std::int64_t>(object, "maxFrameMs"), e.maxFrameMs);
    take(error, json::get<bool>(object, "extended"), e.extended);
    take(error, json::get<bool>(object, "farFaceTaken"), e.farFaceTaken);
    take(error, json::get<std::int64_t>(object, "deviceChecks"), e.deviceChecks);
    take(error, json::getOptional<std::string>(object, "learning"), e.learning);
    take(error, json::get<std::int64_t>(object, "rejectedThisLock"), e.rejectedThisLock);
    take(error, json::getOptional<std::string>(object, "livenessConfirmedBy"), e.livenessConfirmedBy);
    take(error, json::get<std::int64_t>(object, "textureFrames"), e.textureFrames);
    take(error, json::getOptional<float>(object, "textureMedian"), e.textureMedian);
    take(error, json::getOptional<float>(object, "textureMin"), e.textureMin);
    take(error, json::getOptional<float>(object, "textureMax"), e.textureMax);
    take(error, json::getOptional<std::int64_t>(object, "textureWouldConfirmMs"), e.textureWouldConfirmMs);
    take(error, json::getOptional<float>(object, "swayParallaxMax"), e.swayParallaxMax);
    take(error, json::getOptional<float>(object, "swayYawRangeMax"), e.swayYawRangeMax);
    // Reading goes on after a failure, so the entry may be half filled at this point; it is
    // returned only if no field failed.
    if (error) return std::unexpected(*error);
    return e;
}

std::expected<std::string, JsonError> ScanJournal::encodeLine(const Entry& entry) {
    auto object = entry.encode();
    if (!object) return std::unexpected(object.error());
    return json::dumpCompact(*object);
}

// This is a read, change and rewrite of the whole file, so two overlapping calls could each start
// from the same lines and the later write would lose the other's entry.
void ScanJournal::append(const Entry& entry) const {
    // Returns nothing, which lets each failing step log and leave the function in one statement.
    auto fail = [this](std::string_view why) { log_.error("journal write failed: " + std::string(why)); };

    // Encoded before the file is touched, so an entry that cannot be written leaves the journal as
    // it was.
    auto line = encodeLine(entry);
    if (!line) return fail(line.error().message);

    std::vector<std::string> lines;
    auto existing = readFile(fileURL_);
    if (existing) {
        std::string_view text(reinterpret_cast<const char*>(existing->data()), existing->size());
        std::size_t start = 0;
        // For "a\nb\n" the pieces are "a", "b" and an empty one at position 4, which is skipped;
        // start then becomes 5 and the loop ends. A last line without a line feed is still picked
        // up, because its end is set to the text's size.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view piece = text.substr(start, end - start);
            // One damaged line costs only itself, not the other 499.
            if (!piece.empty() && isValidUtf8(piece)) lines.emplace_back(piece);
            start = end + 1;
        }
    } else if (existing.error().errorNumber != ENOENT) {
        // Rewriting a file we could not read would throw its lines away.
        return fail(existing.error().message);
    }

    lines.push_back(std::move(*line));
    // With 500 lines on file the new one makes 501, and the range up to end - 500 removes just the
    // oldest. A longer file is cut to the limit in the same step. The size check must come first,
    // since end - 500 would lie before the beginning of a shorter list.
    if (lines.size() > maximumLines) lines.erase(lines.begin(), lines.end() - maximumLines);

    const std::filesystem::path folder = fileURL_.parent_path();
    if (!folder.empty()) {
        // stat follows symbolic links, so a link to a folder counts as a folder. Only ENOENT leads
        // to creating it; any other error ends the append.
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) {
            if (errno != ENOENT) return fail("cannot inspect " + folder.string());
            auto made = ensurePrivateDirectory(folder);
            if (!made) return fail(made.error().message);
        } else if (!S_ISDIR(st.st_mode)) {
            return fail("not a folder: " + folder.string());
        }
    }

    // Every line gets its line feed back, the last one too, so the next append finds the lines
    // cleanly separated.
    std::string text;
    for (const std::string& l : lines) {
        text += l;
        text += '\n';
    }
    auto written = writeFileAtomically(fileURL_, std::string_view(text), 0600);
    if (!written) return fail(written.error().message);
}

// Generations are compared as increasing numbers. With entry 4 waiting and entry 5 arriving, 4 is
// returned as it is. Then 5 is completed if report 5 is waiting, returned as it is if the waiting
// report is 6, and otherwise kept until its report comes.
std::vector<ScanJournal::Entry> PendingJournalLine::attachEntry(ScanJournal::Entry newEntry, std::int64_t generation) {
    std::vector<ScanJournal::Entry> ready;
    // An entry still waiting belongs to an earlier scan: it keeps its line,
    // without a report that could be another scan's.
    if (entry) ready.push_back(std::move(entry->entry));
    // Moving the entry out leaves the optional engaged, so it has to be cleared or the emptied
    // entry would be returned again later.
    entry.reset();
    if (result && result->generation < generation) result.reset();
    if (result && result->generation == generation) {
        newEntry.unlockAfterReturnMs = result->result.unlockAfterReturnMs;
        newEntry.learning = result->result.learning;
        result.reset();
        ready.push_back(std::move(newEntry));
        return ready;
    }
    // The report stays in place, because the entry of its own scan may still arrive and claim it.
    if (result) {
        // The waiting report is of a later scan than this entry.
        ready.push_back(std::move(newEntry));
        return ready;
    }
    entry = WaitingEntry{std::move(newEntry), generation};
    return ready;
}

// With entry 5 waiting, report 4 changes nothing, report 5 completes the entry and returns it, and
// report 6 sends entry 5 out without a report and then waits for entry 6. An empty return means
// there is nothing to write yet.
std::vector<ScanJournal::Entry> PendingJournalLine::attachResult(Result report, std::int64_t generation) {
    std::vector<ScanJournal::Entry> ready;
    if (entry && entry->generation > generation) return ready;  // a late report of an earlier scan
    if (entry && entry->generation == generation) {
        ScanJournal::Entry completed = std::move(entry->entry);
        completed.unlockAfterReturnMs = report.unlockAfterReturnMs;
        completed.learning = std::move(report.learning);
        entry.reset();
        result.reset();
        ready.push_back(std::move(completed));
        return ready;
    }
    if (entry) {
        // The waiting entry is of an earlier scan that will get no report now.
        ready.push_back(std::move(entry->entry));
        entry.reset();
    }
    // No entry is waiting at this point, so the report is held for the attachEntry call that
    // carries the same generation.
    result = WaitingResult{std::move(report), generation};
    return ready;
}

}  // namespace tavi

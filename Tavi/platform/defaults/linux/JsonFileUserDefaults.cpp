/*
 * Keeps the defaults in a map that mirrors one JSON file. The constructor fills the map through
 * load(), which turns each member into a typed value with decodeEntry. A write changes the map
 * first, then save() encodes the whole map and replaces the file, and restore() undoes the change
 * if that failed. refuseWrites_ is set only by load(); from then on save() fails at once and
 * changes stay in memory. Reads and writes hold mutex_, while load(), save() and restore() do not
 * lock it themselves.
 */
#include "Tavi/platform/defaults/linux/JsonFileUserDefaults.hpp"

#include "Tavi/base/Utf8.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Tavi/base/AtomicFile.hpp"
#include "Tavi/base/Json.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/platform/paths/linux/XdgAppPaths.hpp"

namespace tavi::platform {
namespace {

using json::Json;

const Logger& settingsLog() {
    static const Logger logger("settings");
    return logger;
}

// Indexed by DefaultsValue::index(), so the order must match the order of the variant's
// alternatives. decodeEntry compares against the same words, and files already on disk contain
// them, so a renamed kind would make those files count as corrupt.
constexpr const char* kTypeNames[] = {"bool", "int", "float", "double", "string", "stringList", "bytes"};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns three bytes at a time into four characters of six bits each, then pads the one or two
// bytes left over with '='. Empty input gives an empty string.
std::string base64Encode(const DefaultsBytes& bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    // One byte left: the single byte 77 gives v = 77 << 16, whose top two six-bit groups are 19
    // and 16, so the text is "TQ==".
    if (i + 1 == bytes.size()) {
        const unsigned v = bytes[i] << 16;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Strict inverse of base64Encode: a length that is not a multiple of four, a character outside the
// alphabet or misplaced padding gives nullopt. Empty text decodes to no bytes.
std::optional<DefaultsBytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    DefaultsBytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding counts only in the last group. Anywhere else '=' goes through value(), which
        // returns -1 for it and so refuses the text.
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (pad == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" is not padding
        int v[4];
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = value(text[i + k]);
            if (v[k] < 0) return std::nullopt;
        }
        // v[2] and v[3] are not set when they stand for padding, so they may be read only under
        // these pad checks. "TQ==" has pad 2 and gives 19 << 18 | 16 << 12 = 77 << 16, from which
        // only the top byte, 77, is stored.
        const unsigned bits = (v[0] << 18) | (v[1] << 12) | (pad < 2 ? v[2] << 6 : 0) | (pad < 1 ? v[3] : 0);
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(bits));
    }
    return out;
}

// JSON has no number for NaN or the infinities, so these become strings. They are handled first
// because the result of encodeFloat is dereferenced without a check.
template <typename F>
Json encodeFloating(F v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    if constexpr (std::is_same_v<F, float>) return *json::encodeFloat(v);
    else return Json(v);
}

// Reads back what encodeFloating wrote. Only its three words are accepted as strings; a number in
// quotes such as "1.5" is refused. Every NaN comes back as the quiet NaN, so its sign and payload
// do not survive a save.
template <typename F>
std::optional<F> decodeFloating(const Json& j) {
    if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        if (s == "nan") return std::numeric_limits<F>::quiet_NaN();
        if (s == "inf") return std::numeric_limits<F>::infinity();
        if (s == "-inf") return -std::numeric_limits<F>::infinity();
        return std::nullopt;
    }
    auto v = json::as<F>(j);
    if (!v) return std::nullopt;
    return *v;
}

Json encodeEntry(const DefaultsValue& value) {
    Json entry = Json::object();
    entry["type"] = kTypeNames[value.index()];
    entry["value"] = std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) return encodeFloating(v);
            else if constexpr (std::is_same_v<T, DefaultsBytes>) return base64Encode(v);
            else return Json(v);
        },
        value);
    return entry;
}

// Rebuilds the value under the kind named in "type". An unknown kind, a missing member or a value
// that does not fit its kind ends in nullopt, which load() treats as damage to the whole document.
// in_place_type names the alternative outright, so the stored kind and not an implicit conversion
// decides it.
std::optional<DefaultsValue> decodeEntry(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto type = json::get<std::string>(entry, "type");
    auto it = entry.find("value");
    if (!type || it == entry.end()) return std::nullopt;
    const Json& v = *it;
    const std::string& t = *type;
    if (t == "bool") {
        if (auto b = json::as<bool>(v)) return DefaultsValue(std::in_place_type<bool>, *b);
    } else if (t == "int") {
        // Requires an integer in the document, so a value written as 1.0 is refused under "int".
        if (!v.is_number_integer()) return std::nullopt;
        if (auto i = json::as<std::int64_t>(v)) return DefaultsValue(std::in_place_type<std::int64_t>, *i);
    } else if (t == "float") {
        if (auto f = decodeFloating<float>(v)) return DefaultsValue(std::in_place_type<float>, *f);
    } else if (t == "double") {
        if (auto d = decodeFloating<double>(v)) return DefaultsValue(std::in_place_type<double>, *d);
    } else if (t == "string") {
        if (auto s = json::as<std::string>(v)) return DefaultsValue(std::in_place_type<std::string>, std::move(*s));
    } else if (t == "stringList") {
        if (!v.is_array()) return std::nullopt;
        std::vector<std::string> list;
        for (const auto& element : v) {
            if (!element.is_string()) return std::nullopt;
            list.push_back(element.get<std::string>());
        }
        return DefaultsValue(std::in_place_type<std::vector<std::string>>, std::move(list));
    } else if (t == "bytes") {
        if (!v.is_string()) return std::nullopt;
        if (auto b = base64Decode(v.get_ref<const std::string&>()))
            return DefaultsValue(std::in_place_type<DefaultsBytes>, std::move(*b));
    }
    return std::nullopt;
}

// Looks only at the two kinds that hold text. Bytes may have any content because they reach the
// file as base64, which is plain ASCII.
bool valueIsValidUtf8(const DefaultsValue& value) {
    if (auto* s = std::get_if<std::string>(&value)) return isValidUtf8(*s);
    if (auto* list = std::get_if<std::vector<std::string>>(&value)) {
        for (const auto& s : *list)
            if (!isValidUtf8(s)) return false;
    }
    return true;
}

std::int64_t unixSecondsNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// file_ is set before the body runs, so load() can use it. No lock is needed there, since no other
// thread can have the object yet.
JsonFileUserDefaults::JsonFileUserDefaults(std::filesystem::path file) : file_(std::move(file)) { load(); }

std::filesystem::path JsonFileUserDefaults::standardFile() {
    return XdgAppPaths::fromProcess().configDirectory() / "defaults.json";
}

// Ends in one of four states: no file (empty, saving allowed), loaded, corrupt and moved aside
// (empty, saving allowed), or unreadable or immovable (empty, saving refused). loadError_ is set
// in the last two.
void JsonFileUserDefaults::load() {
    auto bytes = readFile(file_);
    if (!bytes) {
        if (bytes.error().errorNumber == ENOENT) return;  // first run
        loadError_ = DefaultsError{DefaultsError::Code::unreadable, bytes.error().message};
        refuseWrites_ = true;
        settingsLog().error("user defaults unreadable, changes will not be saved until it can be read: " +
                            bytes.error().message);
        return;
    }

    std::string problem;
    // Entries are gathered here first, so one malformed entry leaves values_ empty rather than
    // half filled.
    std::map<std::string, DefaultsValue, std::less<>> loaded;
    auto doc = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!doc) {
        problem = doc.error().message;
    } else if (!doc->is_object()) {
        problem = "the document is not a JSON object";
    } else {
        for (const auto& [key, entry] : doc->items()) {
            auto value = decodeEntry(entry);
            if (!value) {
                problem = "malformed value under \"" + key + "\"";
                break;
            }
            loaded.emplace(key, std::move(*value));
        }
    }
    if (problem.empty()) {
        values_ = std::move(loaded);
        return;
    }

    loadError_ = DefaultsError{DefaultsError::Code::corrupt, file_.string() + ": " + problem};
    // Keep the damaged file for the user to inspect; never write over it.
    const std::string base = file_.string() + ".corrupt-" + std::to_string(unixSecondsNow());
    // Tries up to 100 names. If "defaults.json.corrupt-1000" is taken, for example by an earlier
    // start in the same second, the next is "defaults.json.corrupt-1000-1".
    for (int n = 0; n < 100; ++n) {
        std::filesystem::path aside = n == 0 ? base : base + "-" + std::to_string(n);
        // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the
        // rename, so an earlier set-aside file is not overwritten, even if another process creates
        // it meanwhile.
        if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            setAside_ = aside;
            settingsLog().error("user defaults corrupt (" + problem + "); moved aside to " + aside.string() +
                                " and starting with defaults");
            // refuseWrites_ stays false: the old name is free now, so the next save can create a
            // new file there.
            return;
        }
        // Only a taken name is worth another try; any other error would meet the next name as
        // well.
        if (errno != EEXIST) {
            problem += std::string("; cannot move it aside: ") + std::strerror(errno);
            break;
        }
    }
    // Reached when the rename failed or all 100 names were taken. The damaged file is still in
    // place, and a save would replace it.
    refuseWrites_ = true;
    settingsLog().error("user defaults corrupt (" + problem +
                        "); changes will not be saved until it is fixed: " + file_.string());
}

std::optional<DefaultsValue> JsonFileUserDefaults::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// The text check comes before the lock and before any change, so refused text leaves both map and
// file alone.
std::expected<void, DefaultsError> JsonFileUserDefaults::setObject(std::string_view key, DefaultsValue value) {
    if (!isValidUtf8(key) || !valueIsValidUtf8(value)) {
        return std::unexpected(DefaultsError{DefaultsError::Code::invalidValue,
                                             "user defaults: text under a key is not valid UTF-8; nothing stored"});
    }
    std::lock_guard lock(mutex_);
    // Stays empty when the key is new, which tells restore() to erase the key instead of putting a
    // value back.
    std::optional<DefaultsValue> previous;
    if (auto it = values_.find(key); it != values_.end()) previous = it->second;
    // The map must change before save(), because save() writes whatever values_ holds.
    values_.insert_or_assign(std::string(key), std::move(value));
    auto saved = save();
    // What a save could not put on disk is not kept: a restart would lose it
    // while the program went on showing it. (A file that could not be read is
    // another matter: changes then live for this run only, by design.)
    if (!saved && !refuseWrites_) restore(key, std::move(previous));
    return saved;
}

std::expected<void, DefaultsError> JsonFileUserDefaults::removeObject(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    // Nothing to remove counts as success and does not touch the file, even while writes are
    // refused.
    if (it == values_.end()) return {};
    // Taken out before the erase, which destroys the entry that the iterator points to.
    DefaultsValue previous = std::move(it->second);
    values_.erase(it);
    auto saved = save();
    if (!saved && !refuseWrites_) restore(key, std::move(previous));
    return saved;
}

void JsonFileUserDefaults::restore(std::string_view key, std::optional<DefaultsValue> previous) {
    if (previous) {
        values_.insert_or_assign(std::string(key), std::move(*previous));
    } else if (auto it = values_.find(key); it != values_.end()) {
        values_.erase(it);
    }
}

// The caller must hold mutex_. It is not taken here because std::mutex cannot be locked twice by
// the same thread.
std::expected<void, DefaultsError> JsonFileUserDefaults::save() {
    if (refuseWrites_) {
        return std::unexpected(
            DefaultsError{DefaultsError::Code::writeFailed,
                          "user defaults not saved: " + file_.string() + " could not be read and is left as it is"});
    }
    Json doc = Json::object();
    for (const auto& [key, value] : values_) doc[key] = encodeEntry(value);
    std::string text = doc.dump(2) + "\n";

    auto fail = [&](const std::string& message) -> std::expected<void, DefaultsError> {
        settingsLog().error("user defaults not saved: " + message);
        return std::unexpected(DefaultsError{DefaultsError::Code::writeFailed, "user defaults not saved: " + message});
    };
    // A bare file name has no parent path, so there is no folder to prepare. Otherwise the folder
    // must exist before the file is written into it.
    if (file_.has_parent_path()) {
        auto dir = ensurePrivateDirectory(file_.parent_path());
        if (!dir) return fail(dir.error().message);
    }
    auto written = writeFileAtomically(file_, text, 0600);
    if (!written) return fail(written.error().message);
    return {};
}

std::optional<DefaultsError> JsonFileUserDefaults::loadError() const {
    std::lock_guard lock(mutex_);
    return loadError_;
}

std::optional<std::filesystem::path> JsonFileUserDefaults::setAsideFile() const {
    std::lock_guard lock(mutex_);
    return setAside_;
}

}  // namespace tavi::platform

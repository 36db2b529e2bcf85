/*
 * Stands in for a window-server library by writing each call down as text instead of touching any
 * window. Opening the loader yields a library that takes its own copy of the missing names and the
 * two ids, but shares the call log and the callback with the loader. Every library method logs
 * first and then returns a fixed answer, so the log keeps the order in which calls arrived.
 */
#include "Tavi/platform/windowspace/fake/FakeWindowSpaceLoader.hpp"

#include <utility>

namespace tavi::platform {
namespace {

// Joins with commas and no spaces: 42 and 43 give "[42,43]", an empty span gives "[]".
template <class T>
std::string list(std::span<const T> values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ",";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

class FakeWindowSpaceLibrary final : public WindowSpaceLibrary {
public:
    // Later changes to the loader's missing names or ids do not reach a library already opened.
    explicit FakeWindowSpaceLibrary(const FakeWindowSpaceLoader& loader)
        : missing_(loader.missing),
          connection_(loader.connection),
          space_(loader.space),
          calls_(loader.calls),
          onCall_(loader.onCall) {}

    bool hasEntryPoint(std::string_view name) const override {
        log("lookup " + std::string(name));
        return !missing_.contains(name);
    }
    std::int32_t mainConnectionID() override {
        log("mainConnectionID");
        return connection_;
    }
    std::int32_t spaceCreate(std::int32_t connection, std::int32_t kind, const void* options) override {
        // Only whether options is null is logged, since an address would differ between runs.
        log("spaceCreate " + std::to_string(connection) + " " + std::to_string(kind) +
            (options ? " options" : " null"));
        return space_;
    }
    std::int32_t spaceSetAbsoluteLevel(std::int32_t connection, std::int32_t space, std::int32_t level) override {
        log("spaceSetAbsoluteLevel " + std::to_string(connection) + " " + std::to_string(space) + " " +
            std::to_string(level));
        return 0;
    }
    std::int32_t showSpaces(std::int32_t connection, std::span<const std::int32_t> spaces) override {
        log("showSpaces " + std::to_string(connection) + " " + list(spaces));
        return 0;
    }
    std::int32_t addWindowsAndRemoveFromSpaces(std::int32_t connection, std::int32_t space,
                                               std::span<const std::int64_t> windows, std::int32_t mask) override {
        log("addWindowsAndRemoveFromSpaces " + std::to_string(connection) + " " + std::to_string(space) + " " +
            list(windows) + " " + std::to_string(mask));
        return 0;
    }
    std::int32_t removeWindowsFromSpaces(std::int32_t connection, std::span<const std::int64_t> windows,
                                         std::span<const std::int32_t> spaces) override {
        log("removeWindowsFromSpaces " + std::to_string(connection) + " " + list(windows) + " " + list(spaces));
        return 0;
    }

private:
    // The text is appended before the callback runs, so the callback finds its own call last in
    // the log. The function is looked up through the shared pointer each time, so one assigned
    // after opening still takes effect; the pointer itself must not be null.
    void log(std::string call) const {
        calls_->push_back(call);
        if (*onCall_) (*onCall_)(call);
    }

    std::set<std::string, std::less<>> missing_;
    std::int32_t connection_;
    std::int32_t space_;
    std::shared_ptr<std::vector<std::string>> calls_;
    std::shared_ptr<std::function<void(const std::string&)>> onCall_;
};

}  // namespace

std::unique_ptr<WindowSpaceLibrary> FakeWindowSpaceLoader::open() {
    // Logged even when opening fails, and directly, so onCall does not run for it.
    calls->push_back("open");
    if (unavailable) return nullptr;
    return std::make_unique<FakeWindowSpaceLibrary>(*this);
}

}  // namespace tavi::platform

#include "Tavi/platform/image/OpenCvVideo.hpp"
#include "Tavi/platform/paths/ProgramFiles.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <dlfcn.h>

namespace tavi::platform {
namespace {

constexpr const char* moduleName = "libtavi_video.so";

struct Loaded {
    const OpenCvVideoFunctions* functions = nullptr;
    std::string problem;
};

// The one place the module is loaded from: the build tree's module for a
// program that runs from its build tree, <prefix>/lib/tavi for any other.
std::optional<ProgramFile> modulePlace() {
    return programFile(TAVI_VIDEO_MODULE_BUILD_PATH, std::filesystem::path("lib") / "tavi" / moduleName);
}

Loaded loadModule() {
    Loaded loaded;
    const std::string name = "OpenCV's video module (" + std::string(moduleName) + ")";
    const auto place = modulePlace();
    if (!place) {
        loaded.problem = name + " cannot be looked for: the program's own path is unknown";
        return loaded;
    }
    const std::filesystem::path& path = place->path;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        loaded.problem = name + " is missing " + (place->inBuildTree ? "in the build tree" : "beside the program") +
                         ": " + path.string();
        return loaded;
    }
    // Never closed: the capture objects it made may live to the end. A file
    // that is refused ends the search as well: its code has run by then, and
    // going on would only load a second file into the same process.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        std::string why = error ? error : "unknown error";
        // The loader's text names the file as a rule.
        if (why.find(path.string()) == std::string::npos) why = path.string() + ": " + why;
        loaded.problem = name + " cannot be loaded: " + why;
        return loaded;
    }
    using Entry = const OpenCvVideoFunctions* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, openCvVideoEntryPoint));
    const OpenCvVideoFunctions* functions = entry ? entry() : nullptr;
    if (!functions || functions->version != openCvVideoFunctionsVersion) {
        loaded.problem = name + " cannot be loaded: " + path.string() + " is not a module of this build";
        return loaded;
    }
    loaded.functions = functions;
    return loaded;
}

const Loaded& module() {
    static std::once_flag once;
    // Never destroyed: a load on a background thread may still be finishing
    // while the program exits.
    static Loaded* const loaded = new Loaded;
    std::call_once(once, [] { *loaded = loadModule(); });
    return *loaded;
}

}  // namespace

OpenCvVideoCapture::OpenCvVideoCapture(OpenCvVideoCapture&& other) noexcept
    : functions_(std::exchange(other.functions_, nullptr)), capture_(std::exchange(other.capture_, nullptr)) {}

OpenCvVideoCapture& OpenCvVideoCapture::operator=(OpenCvVideoCapture&& other) noexcept {
    if (this != &other) {
        if (capture_) functions_->release(capture_);
        functions_ = std::exchange(other.functions_, nullptr);
        capture_ = std::exchange(other.capture_, nullptr);
    }
    return *this;
}

OpenCvVideoCapture::~OpenCvVideoCapture() {
    if (capture_) functions_->release(capture_);
}

bool OpenCvVideoCapture::read(cv::Mat& frame, std::string* error) {
    if (!capture_) return false;
    std::string why;
    const bool read = functions_->read(capture_, &frame, &why);
    if (error) *error = std::move(why);
    return read;
}

double OpenCvVideoCapture::get(int property) const { return capture_ ? functions_->get(capture_, property) : 0; }

bool OpenCvVideoCapture::set(int property, double value) {
    return capture_ && functions_->set(capture_, property, value);
}

std::string preloadOpenCvVideo() { return module().problem; }

std::expected<OpenCvVideoCapture, std::string> openOpenCvVideo(const std::string& source, int api) {
    const Loaded& loaded = module();
    if (!loaded.functions) return std::unexpected(loaded.problem);
    std::string error;
    void* capture = loaded.functions->open(source, api, &error);
    if (!capture) return std::unexpected(std::move(error));
    return OpenCvVideoCapture(loaded.functions, capture);
}

std::expected<cv::Mat, std::string> decodeWithOpenCv(const cv::Mat& buffer, int flags) {
    const Loaded& loaded = module();
    if (!loaded.functions) return std::unexpected(loaded.problem);
    cv::Mat decoded;
    std::string error;
    if (!loaded.functions->decode(&buffer, flags, &decoded, &error)) return std::unexpected(std::move(error));
    return decoded;
}

}  // namespace tavi::platform

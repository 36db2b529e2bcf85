#include "Tavi/platform/image/OpenCvVideo.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <dlfcn.h>

namespace tavi::platform {
namespace {

constexpr const char* moduleName = "libtavi_video.so";

struct Loaded {
    const OpenCvVideoFunctions* functions = nullptr;
    std::string problem;
};

std::vector<std::filesystem::path> moduleCandidates() {
    std::vector<std::filesystem::path> candidates;
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto folder = executable.parent_path();
        candidates.push_back(folder.parent_path() / "lib" / "tavi" / moduleName);
        candidates.push_back(folder / moduleName);
    }
#ifdef TAVI_VIDEO_MODULE_BUILD_PATH
    candidates.emplace_back(TAVI_VIDEO_MODULE_BUILD_PATH);
#endif
    return candidates;
}

Loaded loadModule() {
    Loaded loaded;
    std::string tried;
    for (const auto& candidate : moduleCandidates()) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(candidate, error)) continue;
        // Never closed: the capture objects it made may live to the end.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            tried += (tried.empty() ? "" : "; ") + candidate.string() + ": " + (why ? why : "cannot be loaded");
            continue;
        }
        using Entry = const OpenCvVideoFunctions* (*)();
        auto entry = reinterpret_cast<Entry>(::dlsym(handle, openCvVideoEntryPoint));
        const OpenCvVideoFunctions* functions = entry ? entry() : nullptr;
        if (!functions || functions->version != openCvVideoFunctionsVersion) {
            tried += (tried.empty() ? "" : "; ") + candidate.string() + ": not a module of this build";
            continue;
        }
        loaded.functions = functions;
        return loaded;
    }
    loaded.problem =
        "OpenCV's video module (" + std::string(moduleName) + ") " +
        (tried.empty() ? std::string("is not installed beside the program") : "cannot be loaded: " + tried);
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

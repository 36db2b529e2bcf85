// A video module of another build: the entry point the program looks for, with
// a table of another version. The program must refuse it and load nothing else.
#include "Tavi/platform/image/OpenCvVideo.hpp"

namespace {

constexpr tavi::platform::OpenCvVideoFunctions functions{
    tavi::platform::openCvVideoFunctionsVersion + 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const tavi::platform::OpenCvVideoFunctions*
tavi_opencv_video_functions() {
    return &functions;
}

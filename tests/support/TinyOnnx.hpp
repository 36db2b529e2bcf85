#pragma once

// Writes tiny ONNX models for tests through tests/tools/make_tiny_onnx.py,
// run with Debian's python3 (python3-onnx). See the script for the graph.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.hpp"

namespace tavi::test {

struct TinyOnnxOutput {
    std::string name;
    int size;
};

// Returns an empty string on success, else what went wrong.
inline std::string makeTinyOnnx(const std::filesystem::path& out, const std::string& inputName,
                                const std::string& inputShape, const std::vector<TinyOnnxOutput>& outputs) {
    auto quoted = [](const std::string& s) { return "'" + s + "'"; };
    std::string command = "/usr/bin/python3 " + quoted((testToolsDir() / "make_tiny_onnx.py").string()) + " " +
                          quoted(out.string()) + " --input " + quoted(inputName) + " " + quoted(inputShape);
    for (const TinyOnnxOutput& o : outputs) command += " --output " + quoted(o.name) + " " + std::to_string(o.size);
    const int status = std::system(command.c_str());
    if (status != 0) return "model writer failed (" + std::to_string(status) + "): " + command;
    if (!std::filesystem::is_regular_file(out)) return "model writer wrote nothing: " + command;
    return {};
}

// The value the tiny graph gives at output position j for an input whose
// channel c averages to channelMeans[c].
inline float tinyOnnxValue(const std::vector<float>& channelMeans, int j) {
    double sum = 0;
    for (std::size_t c = 0; c < channelMeans.size(); ++c) sum += channelMeans[c] * (c + 1) * 0.01 * (j + 1);
    return static_cast<float>(sum);
}

}  // namespace tavi::test

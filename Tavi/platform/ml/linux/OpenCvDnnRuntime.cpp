/*
 * Loads an ONNX file into memory, checks its signature and runs predictions on OpenCV networks
 * built from those bytes. Loading builds the first network and parks it in the idle list. A
 * prediction validates the request against the signature, takes a network from the list or builds
 * one, runs it without holding the lock and puts it back if nothing threw. After loading, the idle
 * list is the only state that changes, and the mutex guards it.
 */
#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"

#include "Tavi/base/ExceptionText.hpp"

#include <fstream>
#include <iterator>
#include <mutex>

#include <opencv2/dnn.hpp>

#include "Tavi/platform/ml/linux/OnnxSignature.hpp"

namespace tavi::platform {
namespace {

// Multiplies the dimensions: [1,3,112,112] gives 37632, and an empty shape gives 1, a single
// value. A negative dimension gives 0, which predict() refuses whatever the tensor holds.
std::size_t elementCount(std::span<const std::int64_t> shape) {
    std::size_t count = 1;
    for (std::int64_t d : shape) {
        if (d < 0) return 0;
        count *= static_cast<std::size_t>(d);
    }
    return count;
}

class OpenCvDnnModel final : public Model {
public:
    OpenCvDnnModel(std::filesystem::path file, std::vector<std::uint8_t> bytes, OnnxSignature signature)
        : file_(std::move(file)), bytes_(std::move(bytes)), signature_(std::move(signature)) {}

    // Parses the file once up front so that a broken model fails at load time.
    std::expected<void, MLError> prime() {
        // Runs before the model is handed out, so the idle list can be filled without taking the
        // lock.
        auto net = makeNet();
        if (!net) return std::unexpected(net.error());
        idle_.push_back(std::move(*net));
        return {};
    }

    const std::filesystem::path& file() const override { return file_; }
    const std::vector<TensorInfo>& inputs() const override { return signature_.inputs; }
    const std::vector<TensorInfo>& outputs() const override { return signature_.outputs; }

    std::expected<std::vector<Tensor>, MLError> predict(std::span<const NamedTensor> inputs,
                                                        std::span<const std::string> outputNames) const override {
        // The whole request is checked before a network is taken, so a wrong name or shape never
        // costs a parse or a network.
        for (const NamedTensor& in : inputs) {
            const TensorInfo* info = input(in.name);
            if (!info) return std::unexpected(MLError{"model has no input '" + in.name + "'"});
            if (!info->accepts(in.tensor.shape)) {
                return std::unexpected(MLError{"input '" + in.name + "' expects " + shapeText(info->shape) + ", got " +
                                               shapeText(in.tensor.shape)});
            }
            // The blob made later takes its size from the shape alone, so a shape that promises
            // more values than there are would be read past the end: [1,3] with 2 values is
            // refused here. A tensor without values is refused even when its shape multiplies to
            // 0.
            if (elementCount(in.tensor.shape) != in.tensor.values.size() || in.tensor.values.empty()) {
                return std::unexpected(MLError{"input '" + in.name + "' of shape " + shapeText(in.tensor.shape) +
                                               " holds " + std::to_string(in.tensor.values.size()) + " values"});
            }
        }
        for (const std::string& name : outputNames) {
            if (!output(name)) return std::unexpected(MLError{"model has no output '" + name + "'"});
        }

        auto lease = acquire();
        if (!lease) return std::unexpected(lease.error());
        // Belongs to this call alone until release(), so setting inputs and running forward need
        // no lock.
        std::unique_ptr<cv::dnn::Net> net = std::move(*lease);
        std::vector<Tensor> results;
        try {
            for (const NamedTensor& in : inputs) {
                std::vector<int> sizes(in.tensor.shape.begin(), in.tensor.shape.end());
                // The blob only borrows the values for the duration of this call.
                const cv::Mat blob(static_cast<int>(sizes.size()), sizes.data(), CV_32F,
                                   const_cast<float*>(in.tensor.values.data()));
                net->setInput(blob, in.name);
            }
            std::vector<cv::Mat> outs;
            // The outputs come back in the order of these names, which gives the results the order
            // the caller asked for.
            std::vector<cv::String> names(outputNames.begin(), outputNames.end());
            net->forward(outs, names);
            for (cv::Mat& out : outs) {
                Tensor tensor;
                for (int i = 0; i < out.dims; ++i) tensor.shape.push_back(out.size[i]);
                cv::Mat floats;
                if (out.depth() != CV_32F) {
                    out.convertTo(floats, CV_32F);
                } else {
                    // The copy below reads one unbroken run of floats, so a matrix with gaps
                    // between its rows is cloned first. The converted matrix in the other branch
                    // is newly allocated and has no gaps.
                    floats = out.isContinuous() ? out : out.clone();
                }
                const auto* begin = floats.ptr<float>();
                // The values are copied because the matrix may share memory with the network,
                // which another call can use as soon as it is released.
                tensor.values.assign(begin, begin + floats.total() * floats.channels());
                results.push_back(std::move(tensor));
            }
        } catch (...) {  // OpenCV's own errors, and running out of memory
            // A network that threw part-way may be left half set up: it is
            // dropped, and the next call makes a fresh one.
            return std::unexpected(MLError{"inference failed: " + describeCurrentException()});
        }
        release(std::move(net));
        if (results.size() != outputNames.size()) {
            return std::unexpected(MLError{"inference gave " + std::to_string(results.size()) + " outputs for " +
                                           std::to_string(outputNames.size()) + " asked"});
        }
        return results;
    }

private:
    // Builds a network from the bytes in memory, so a file changed or removed after loading makes
    // no difference. An empty network and an exception both become an MLError.
    std::expected<std::unique_ptr<cv::dnn::Net>, MLError> makeNet() const {
        try {
            auto net = std::make_unique<cv::dnn::Net>(
                cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
            if (net->empty()) return std::unexpected(MLError{"cannot read " + file_.string()});
            net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
            return net;
        } catch (...) {
            return std::unexpected(MLError{"cannot read " + file_.string() + ": " + describeCurrentException()});
        }
    }

    // Takes the network returned last. When none is idle, the lock is dropped before a new one is
    // built, so that a slow parse does not hold up other calls.
    std::expected<std::unique_ptr<cv::dnn::Net>, MLError> acquire() const {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto net = std::move(idle_.back());
                idle_.pop_back();
                return net;
            }
        }
        return makeNet();
    }

    void release(std::unique_ptr<cv::dnn::Net> net) const {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(net));
    }

    std::filesystem::path file_;
    // Kept as long as the model, because acquire() may have to build another network at any time.
    std::vector<std::uint8_t> bytes_;
    OnnxSignature signature_;
    // Mutable, like the list below, because predict() is const and still takes networks out and
    // puts them back.
    mutable std::mutex mutex_;
    mutable std::vector<std::unique_ptr<cv::dnn::Net>> idle_;
};

}  // namespace

std::expected<std::shared_ptr<const Model>, MLError> OpenCvDnnRuntime::load(const std::filesystem::path& file) const {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(MLError{"cannot open " + file.string()});
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(MLError{"cannot read " + file.string()});
    // Must come before the bytes are moved into the model. The signature holds its own copies, so
    // the move does not disturb it.
    auto signature = readOnnxSignature(bytes);
    if (!signature) return std::unexpected(MLError{file.string() + ": " + signature.error()});
    auto model = std::make_shared<OpenCvDnnModel>(file, std::move(bytes), std::move(*signature));
    if (auto primed = model->prime(); !primed) return std::unexpected(primed.error());
    return std::shared_ptr<const Model>(std::move(model));
}

}  // namespace tavi::platform

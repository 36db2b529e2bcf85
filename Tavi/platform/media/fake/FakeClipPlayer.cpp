/*
 * Serves clips held in memory in place of decoded files: opening looks a file up by its last path
 * component and hands out a reader over its own copy of the frames. Readers and player share one
 * live counter, raised when a reader is built and lowered when it is destroyed.
 */
#include "Tavi/platform/media/fake/FakeClipPlayer.hpp"

namespace tavi::platform {
namespace {

class FakeClipReader final : public ClipReader {
public:
    FakeClipReader(FakeClipPlayer::Clip clip, std::shared_ptr<int> live)
        : clip_(std::move(clip)), live_(std::move(live)) {
        ++*live_;
    }
    ~FakeClipReader() override { --*live_; }
    std::optional<Image> nextFrame() override {
        if (next_ >= clip_.frames.size()) return std::nullopt;
        return clip_.frames[next_++];
    }
    double framesPerSecond() const override { return clip_.framesPerSecond; }

private:
    FakeClipPlayer::Clip clip_;
    // Shared ownership keeps the counter valid for a reader that outlives its player.
    std::shared_ptr<int> live_;
    std::size_t next_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<ClipReader>, ClipError> FakeClipPlayer::open(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    // Recorded before the lookup, so failed opens are listed too.
    opened.push_back(name);
    auto it = clips.find(name);
    if (it == clips.end()) return std::unexpected(ClipError{ClipError::Kind::missing, name});
    return std::make_unique<FakeClipReader>(it->second, live_);
}

}  // namespace tavi::platform

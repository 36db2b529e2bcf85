#pragma once

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/base/Executor.hpp"
#include "Tavi/platform/media/ClipPlayer.hpp"

namespace tavi {

// Plays one of the application's clips in a loop, muted and aspect-fitted:
// one pass, the last frame held for a pause, then again from the start. The
// first pass decodes; its frames are kept, so later passes never reopen the
// file. A clip that is missing or cannot be played leaves the view empty.
// Main thread only.
class LoopingVideoView : public QWidget {
public:
    enum class State { empty, playing, resting };

    LoopingVideoView(Executor& mainExecutor, platform::ClipPlayer* clips, std::filesystem::path mediaDirectory,
                     QWidget* parent = nullptr);
    ~LoopingVideoView() override;

    // Plays `resourceName` (".mp4" implied) unless it is the clip already
    // asked for; the pause is stored either way and applies from the next rest.
    void load(const std::string& resourceName, double pauseBetweenLoops);
    // Stops everything that belongs to the current clip.
    void teardown();

    State state() const;
    const std::optional<std::string>& currentResourceName() const { return currentResourceName_; }
    double pauseBetweenLoops() const { return pauseBetweenLoops_; }
    bool hasPendingRestart() const { return pendingRestart_.isPending(); }
    // The frame on screen (null when empty) and its index in the clip.
    const QImage& currentFrame() const { return frame_; }
    int currentFrameIndex() const { return frameIndex_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Clip;
    void showFrame(std::shared_ptr<Clip> clip, int index);
    void reachedEnd(const std::shared_ptr<Clip>& clip);
    void scheduleRestart();
    void restart();

    Executor& executor_;
    platform::ClipPlayer* clips_;
    std::filesystem::path directory_;
    std::optional<std::string> currentResourceName_;
    double pauseBetweenLoops_ = 2;
    std::shared_ptr<Clip> clip_;
    TimerHandle nextFrame_;
    TimerHandle pendingRestart_;
    QImage frame_;
    int frameIndex_ = -1;
};

}  // namespace tavi

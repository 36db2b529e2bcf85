#pragma once

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/overlay/NotchOverlayContent.hpp"
#include "Tavi/platform/media/ClipPlayer.hpp"

namespace tavi {

// The file of each scan medium: the still "unlockstatic.png" and the clips
// "unlockanimation.mp4" and "unsuccessfulunlockanimation.mp4".
std::string_view scanMediaFileName(ScanMedia media);
// Where the scan media and the onboarding's clips are: $TAVI_MEDIA_DIR when
// set; else, for a program in its build tree, the folder the build wrote them
// to, and for an installed one <prefix>/share/tavi/media only. Empty when the
// program's own path is unknown: then there are none.
std::filesystem::path scanMediaDirectory();

// The media area of the scan panel. Idle shows the still picture; an outcome
// plays its clip once, muted, and holds the last frame. The clip stays hidden
// behind the still until its first frame is decoded (or 0.6 s have passed),
// so the panel never flashes an empty frame; a clip that cannot be played
// (missing, unreadable, no frames) leaves the still picture showing. Clips are
// opened and decoded on `decoder`, one frame at a time, so nothing that moves
// on the main thread waits for them.
class ScanAnimationHostView : public QWidget {
public:
    static constexpr Duration fallbackRevealDelay = std::chrono::milliseconds(600);

    // `decoder` none: decoded in turns of `executor` (tests).
    ScanAnimationHostView(Executor& executor, platform::ClipPlayer& clips, TaskPool* decoder,
                          std::filesystem::path mediaDirectory = scanMediaDirectory(), QWidget* parent = nullptr);
    ~ScanAnimationHostView() override;

    // Switches the media; nothing for the media already shown (a clip playing
    // or finished is not restarted).
    void showMedia(ScanMedia media);
    // Ends the current clip: the decoder is released, what is on screen stays.
    void stopPlayback();

    // Scale about the centre and opacity of the picture (the scan pulse).
    void setPresentation(double scale, double opacity);
    // Draws the current picture aspect-fitted into `rect` (the overlay draws
    // the media inside its own panel with this).
    void paintMedia(QPainter& painter, const QRectF& rect) const;
    // Called whenever the picture changes.
    void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

    // What is on screen: the still, or the clip's current frame.
    enum class Showing { still, clip, nothing };
    Showing showing() const;
    std::optional<ScanMedia> currentMedia() const { return currentMedia_; }
    bool isPlaying() const { return static_cast<bool>(playback_); }
    bool isClipRevealed() const { return playerVisible_; }
    const QImage& stillImage() const { return still_; }
    const QImage& clipFrame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Playback;
    void reveal();
    void fallBackToStill();
    // Decodes the playback's next frame on the decoder (opening the clip
    // first), then shows it on the main executor.
    void decodeNext(const std::shared_ptr<Playback>& playback);
    void deliver(const std::shared_ptr<Playback>& playback, std::optional<platform::ClipError> error,
                 std::optional<platform::Image> image);
    void changed();

    Executor& executor_;
    platform::ClipPlayer& clips_;
    TaskPool* decoder_;
    std::filesystem::path directory_;
    QImage still_;
    QImage frame_;
    bool playerVisible_ = false;
    std::optional<ScanMedia> currentMedia_;
    std::shared_ptr<Playback> playback_;
    TimerHandle fallbackReveal_;
    double scale_ = 1;
    double opacity_ = 1;
    std::function<void()> onChanged_;
};

}  // namespace tavi

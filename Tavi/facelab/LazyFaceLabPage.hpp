#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/facelab/FaceLabController.hpp"

class QStackedLayout;

namespace tavi {

class FaceLabView;

// What the settings window's debug tab shows. The Face Lab's controller (and
// with it its camera, pipeline and analyzer) exists only while this page is on
// screen: it is made once the page has been drawn with its loading indicator,
// and stopped and dropped when the page goes away. The next appearance makes
// a new one.
class LazyFaceLabPage : public QWidget {
public:
    LazyFaceLabPage(FaceLabController::Factory makeController, Executor& mainExecutor, QWidget* parent = nullptr);
    ~LazyFaceLabPage() override;

    const std::shared_ptr<FaceLabController>& controller() const { return controller_; }
    FaceLabView* view() const { return view_; }
    bool isLoading() const { return loading_ != nullptr && !controller_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static Task<void> load(std::weak_ptr<bool> alive, LazyFaceLabPage* page, std::uint64_t generation);
    void build();
    void drop();

    FaceLabController::Factory makeController_;
    Executor& mainExecutor_;
    QStackedLayout* stack_ = nullptr;
    QWidget* loading_ = nullptr;
    FaceLabView* view_ = nullptr;
    std::shared_ptr<FaceLabController> controller_;
    // Bumped when the page goes away: a load begun before builds nothing.
    std::uint64_t generation_ = 0;
    TaskHandle loadTask_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The debug tab's page for the settings window, which takes a factory of it.
QWidget* makeFaceLabPage(FaceLabController::Factory makeController, Executor& mainExecutor);

}  // namespace tavi

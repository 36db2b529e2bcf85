#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <memory>

#include "Tavi/onboarding/OnboardingNotchView.hpp"

namespace tavi {

class OnboardingController;

// The view of `step` for `controller`, at a notch or in a pill, wired to the
// controller: each control calls the controller's operation for it, and the
// view follows the controller's observed state until it is destroyed.
OnboardingStepView* makeOnboardingStepView(OnboardingStep step, const std::shared_ptr<OnboardingController>& controller,
                                           const OnboardingViewServices& services, bool pill, QWidget* parent);

// The enroll step's close button: "xmark", white at 0.8 (1.0 under the pointer), 28 x 28.
class EnrollmentCloseButton : public QAbstractButton {
public:
    explicit EnrollmentCloseButton(QWidget* parent = nullptr);
    bool isHovering() const { return hovering_; }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool hovering_ = false;
};

}  // namespace tavi

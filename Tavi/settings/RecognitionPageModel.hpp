#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Tavi/base/Property.hpp"
#include "Tavi/settings/SettingsEnvironment.hpp"

namespace tavi {

// The Recognition tab: match confidence and detection distance on three
// stops each, liveness, learning, and forgetting the learned samples.
class RecognitionPageModel : public std::enable_shared_from_this<RecognitionPageModel> {
public:
    static std::shared_ptr<RecognitionPageModel> make(SettingsEnvironment& environment);

    Property<std::optional<std::string>> learningError;

    double matchConfidenceIndex() const;
    void setMatchConfidenceIndex(double index);
    double detectionDistanceIndex() const;
    void setDetectionDistanceIndex(double index);

    std::string learnedSummary() const;
    bool canForget() const;
    void forget();

    void onAppear();
    SettingsEnvironment& environment() const { return env_; }

private:
    explicit RecognitionPageModel(SettingsEnvironment& environment) : env_(environment) {}
    SettingsEnvironment& env_;
    Subscription overlayClosed_;
};

}  // namespace tavi

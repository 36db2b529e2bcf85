/*
 * Backs the Recognition tab by translating between slider positions and the stored thresholds, and
 * by reporting and clearing the learned samples. Values are read from the environment at each
 * call; the model's own state is the last learning error. The credential status is refreshed when
 * the page appears and when the overlay closes.
 */
#include "Tavi/settings/RecognitionPageModel.hpp"

#include "Tavi/settings/SettingsIndex.hpp"
#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

std::shared_ptr<RecognitionPageModel> RecognitionPageModel::make(SettingsEnvironment& environment) {
    std::shared_ptr<RecognitionPageModel> model(new RecognitionPageModel(environment));
    // The callback is stored in the model itself, so it holds a weak pointer to avoid a cycle.
    std::weak_ptr<RecognitionPageModel> weak = model;
    model->overlayClosed_ = environment.overlay.observeClosed([weak] {
        if (auto self = weak.lock()) self->env_.credentialService->refreshStatus();
    });
    return model;
}

double RecognitionPageModel::matchConfidenceIndex() const {
    // Reading just picks the stop to show; a stored value between two stops is not rewritten until
    // the slider sets one.
    return settings_index::nearestStop(settings_index::matchConfidence, env_.settings->matchThreshold.get());
}

void RecognitionPageModel::setMatchConfidenceIndex(double index) {
    // An index without a stop yields no value, and the setting keeps its old one.
    if (auto value = settings_index::valueAt(settings_index::matchConfidence, index)) {
        env_.settings->matchThreshold.set(*value);
    }
}

double RecognitionPageModel::detectionDistanceIndex() const {
    return settings_index::nearestStop(settings_index::detectionDistance, env_.settings->minimumFaceWidth.get());
}

void RecognitionPageModel::setDetectionDistanceIndex(double index) {
    if (auto value = settings_index::valueAt(settings_index::detectionDistance, index)) {
        env_.settings->minimumFaceWidth.set(*value);
    }
}

std::string RecognitionPageModel::learnedSummary() const {
    const auto count = env_.faceStore->learnedSampleCount();
    return count == 0 ? std::string(settingsText::nothingLearned) : settingsText::learnedSamples(count);
}

bool RecognitionPageModel::canForget() const { return env_.faceStore->learnedSampleCount() != 0; }

void RecognitionPageModel::forget() {
    auto result = env_.faceStore->clearLearnedSamples();
    // Success sets nullopt, which clears the message of an earlier failure.
    learningError.set(result ? std::nullopt : std::optional<std::string>(description(result.error())));
}

void RecognitionPageModel::onAppear() { env_.credentialService->refreshStatus(); }

}  // namespace tavi

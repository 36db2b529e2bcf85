#pragma once

#include <string>
#include <utility>

namespace tavi {

// The one error of recognition: finding and aligning a face, and making its
// embedding with whichever embedder is in use. A failure of the
// machine-learning or vision layer is passed on with its own message as the
// detail. Texts: description() (RecognitionText.cpp).
struct RecognitionError {
    enum class Kind {
        noFaceDetected,             // no face in the frame
        alignmentFailed,            // no crop could be made of the detected face
        modelNotFound,              // the embedding model is in none of the model folders
        modelLoadFailed,            // detail: why the model could not be used
        unexpectedInputSize,        // gotWidth x gotHeight instead of expected x expected
        unexpectedOutput,           // detail: what is wrong with the model's output
        pixelBufferCreationFailed,  // the image could not be turned into the model's input
        noObservation,              // the feature print gave nothing for the image
        unsupportedElementType,     // the feature print's elements are of another type
        runtimeFailed,              // detail: the machine-learning layer's message
        visionFailed,               // detail: the vision layer's message
    };

    Kind kind = Kind::noFaceDetected;
    std::string detail = {};
    int gotWidth = 0;
    int gotHeight = 0;
    int expected = 0;

    static RecognitionError noFaceDetected() { return {Kind::noFaceDetected}; }
    static RecognitionError alignmentFailed() { return {Kind::alignmentFailed}; }
    static RecognitionError modelNotFound() { return {Kind::modelNotFound}; }
    static RecognitionError modelLoadFailed(std::string reason) { return {Kind::modelLoadFailed, std::move(reason)}; }
    static RecognitionError unexpectedInputSize(int width, int height, int expectedSide) {
        return {Kind::unexpectedInputSize, {}, width, height, expectedSide};
    }
    static RecognitionError unexpectedOutput(std::string what) { return {Kind::unexpectedOutput, std::move(what)}; }
    static RecognitionError pixelBufferCreationFailed() { return {Kind::pixelBufferCreationFailed}; }
    static RecognitionError noObservation() { return {Kind::noObservation}; }
    static RecognitionError unsupportedElementType() { return {Kind::unsupportedElementType}; }
    static RecognitionError runtimeFailed(std::string message) { return {Kind::runtimeFailed, std::move(message)}; }
    static RecognitionError visionFailed(std::string message) { return {Kind::visionFailed, std::move(message)}; }

    friend bool operator==(const RecognitionError&, const RecognitionError&) = default;
};

// The exact English text of the error.
std::string description(const RecognitionError& error);

}  // namespace tavi

/*
 * Builds the English sentences for recognition, face sample and face file errors, and for camera
 * problems. Each function depends only on its arguments and returns a new string. The switches
 * have no default label, so a compiler that checks them can point out an enumerator without a
 * text, and the return after each switch covers values that no case handles.
 */
#include "Tavi/recognition/RecognitionText.hpp"

#include <string>

namespace tavi {

// Each kind reads only the fields that its factory fills: the detail, the three sizes, or none.
std::string description(const RecognitionError& error) {
    using Kind = RecognitionError::Kind;
    switch (error.kind) {
        case Kind::noFaceDetected: return "No face detected in frame.";
        case Kind::alignmentFailed: return "Could not align the detected face.";
        case Kind::modelLoadFailed: return "Failed to load the ArcFace ONNX model: " + error.detail;
        // For example, unexpectedInputSize(100, 120, 112) gives "expects a 112x112 aligned image,
        // got 100x120".
        case Kind::unexpectedInputSize:
            return "ArcFaceEmbedder expects a " + std::to_string(error.expected) + "x" +
                   std::to_string(error.expected) + " aligned image, got " + std::to_string(error.gotWidth) + "x" +
                   std::to_string(error.gotHeight) + ". Run the face through FaceAligner first.";
        case Kind::unexpectedOutput: return "ArcFace model produced an unexpected output: " + error.detail;
        case Kind::modelNotFound:
            return "ArcFace.onnx/w600k_mbf.onnx not found in the models folder. Run tools/convert_arcface, then add "
                   "ArcFace.onnx to the models folder.";
        case Kind::pixelBufferCreationFailed: return "Couldn't prepare the aligned face image for the ONNX runtime.";
        case Kind::noObservation: return "OpenCV did not produce a feature print for this image.";
        case Kind::unsupportedElementType: return "Feature print used an unexpected element type.";
        // The lower layer's message is the whole text, with nothing added, so whoever makes such
        // an error must supply a message that can stand alone.
        case Kind::runtimeFailed:
        case Kind::visionFailed: return error.detail;
    }
    return {};
}

std::string description(FaceSampleError error) {
    switch (error) {
        case FaceSampleError::nonFiniteEmbedding:
            return "The face sample's embedding holds a value that is not a finite number.";
        case FaceSampleError::nonFiniteQuality: return "The face sample's quality is not a finite number.";
    }
    return "The face sample is invalid.";
}

std::string description(const FaceIdentityEncodingError& error) {
    return "The enrolled faces couldn't be written: " + error.reason + " (at " + error.path + ").";
}

// The notJSON text names no path because the data as a whole could not be read as a list. The
// missingKey text leaves out the detail, as the path already says which key.
std::string description(const FaceIdentityDecodingError& error) {
    using Kind = FaceIdentityDecodingError::Kind;
    const std::string& path = error.path;
    const std::string& detail = error.detail;
    switch (error.kind) {
        case Kind::notJSON:
            return "The enrolled faces couldn't be read: the data is not a JSON list of faces (" + detail + ").";
        case Kind::missingKey: return "The enrolled faces couldn't be read: a required key is missing at " + path + ".";
        case Kind::wrongType:
            return "The enrolled faces couldn't be read: the value at " + path + " has the wrong type (" + detail +
                   ").";
        case Kind::invalidValue:
            return "The enrolled faces couldn't be read: the value at " + path + " is invalid (" + detail + ").";
    }
    return "The enrolled faces couldn't be read.";
}

}  // namespace tavi

namespace tavi::recognitionText {

std::string cameraUnavailable(std::string_view node, std::string_view reason) {
    // The views are turned into strings before they are joined. An empty reason drops the colon
    // too, giving "Couldn't start the camera /dev/video0."
    std::string text = "Couldn't start the camera " + std::string(node);
    if (!reason.empty()) text += ": " + std::string(reason);
    return text + ".";
}

// The reason is put in parentheses without a test for an empty one. Neighbouring literals are
// joined with nothing between them, so the spaces at their ends are the gaps between words.
std::string restrictedAdvice(std::string_view node, std::string_view reason) {
    return "Linux reports this as *restricted* — not a simple user denial. A sandbox or device "
           "policy "
           "(a container, a Flatpak permission or a cgroup device rule) is blocking " +
           std::string(node) + " (" + std::string(reason) +
           "); changing the device's permissions or your groups won't help until that restriction "
           "is lifted.";
}

// $USER is plain text here; the reader's shell fills it in when the command is run.
std::string deniedAdvice(std::string_view node, std::string_view reason) {
    return "Enable it by giving your user access to " + std::string(node) + " (" + std::string(reason) +
           "): add yourself to the \"video\" group with `sudo usermod -aG video $USER`, then log "
           "out and back "
           "in so the new group takes effect.";
}

}  // namespace tavi::recognitionText

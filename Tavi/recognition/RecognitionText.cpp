#include "Tavi/recognition/RecognitionText.hpp"

namespace tavi::recognition_text {

std::string restrictedAdvice(std::string_view node, std::string_view reason) {
    return "Linux reports this as *restricted* — not a simple user denial. A sandbox or device "
           "policy "
           "(a container, a Flatpak permission or a cgroup device rule) is blocking " +
           std::string(node) + " (" + std::string(reason) +
           "); changing the device's permissions or your groups won't help until that restriction "
           "is lifted.";
}

std::string deniedAdvice(std::string_view node, std::string_view reason) {
    return "Enable it by giving your user access to " + std::string(node) + " (" +
           std::string(reason) +
           "): add yourself to the \"video\" group with `sudo usermod -aG video $USER`, then log "
           "out and back "
           "in so the new group takes effect.";
}

}  // namespace tavi::recognition_text

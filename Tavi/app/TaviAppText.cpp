#include "Tavi/app/TaviAppText.hpp"

namespace tavi::appText {

std::string updateToVersion(std::string_view version) {
    std::string text = "Update to Version ";
    text += version;
    text += "…";
    return text;
}

}  // namespace tavi::appText

#pragma once

#include <QImage>
#include <QString>
#include <string_view>

#include "Tavi/platform/image/Image.hpp"

namespace tavi {

// Our UTF-8 text (texts, names, messages) as Qt text.
inline QString toQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// An image of ours as a QImage with pixels of its own: the image's pixels
// belong to the image, which may go before the picture does.
QImage toQImage(const platform::Image& image);

}  // namespace tavi

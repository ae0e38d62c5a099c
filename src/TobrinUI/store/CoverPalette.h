#pragma once

#include <QByteArray>
#include <QColor>

#include <optional>

namespace tobrin {

// One tint colour for a book cover: the most colourful visible pixel of an 8 × 8 rendition
// of the cover, or its average colour when nothing is colourful enough, held to brightness
// 0.45…0.75 and saturation at most 0.85.
namespace CoverPalette {

// The most memory a cover may need once decoded, in MiB; larger images give no tint.
inline constexpr int allocationLimitMegabytes = 128;

// The tint of encoded image bytes; nullopt when they are not an image that can be read within
// the limit, or when no pixel is visible. Pure and synchronous.
std::optional<QColor> tint(const QByteArray &bytes);

} // namespace CoverPalette

} // namespace tobrin

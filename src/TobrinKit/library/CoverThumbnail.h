#pragma once

#include <QByteArray>
#include <QCoroTask>

#include <optional>

class QThreadPool;

namespace tobrin {

// Turns the cover bytes a server sent into a small JPEG for the cover grid and the thumbnail
// files: the image's orientation applied, the longer side brought down to at most `maxPixel`
// (never enlarged), JPEG quality 90. Transparent parts are laid on white, as a JPEG has no
// transparency.
//
// Bytes that are not an image, that cannot be decoded or encoded, or whose declared size would
// need more memory than `allocationLimitMegabytes` to decode, give nothing: what a server sent
// that is no picture is never kept in place of one. When `maxPixel` is below 1 or not a number
// the bytes come back as they came. A JPEG cut short is decoded as far as it goes, the rest left
// grey, as its decoder does.
namespace CoverThumbnail {

// The longer side of the covers the catalogue keeps, in pixels.
inline constexpr double maxPixel = 1024;
// The JPEG quality of the prepared covers (0 to 100).
inline constexpr int jpegQuality = 90;
// The most memory one decoded cover may take, in MiB. The first preparation also lowers Qt's
// process-wide image allocation limit (QImageReader::setAllocationLimit) to this value when it
// is higher or switched off, so that no image decoder reading server bytes exceeds it.
inline constexpr int allocationLimitMegabytes = 128;

// Synchronous: decoding and encoding take tens of milliseconds for a large cover, so the GUI
// thread calls prepare() instead. Safe to call from any thread.
std::optional<QByteArray> prepared(const QByteArray &bytes, double maxPixel = CoverThumbnail::maxPixel);

// prepared() on `pool` (by default the background workers), awaited without blocking the
// caller's thread. The result is the same as prepared()'s.
QCoro::Task<std::optional<QByteArray>> prepare(QByteArray bytes, double maxPixel = CoverThumbnail::maxPixel,
                                               QThreadPool *pool = nullptr);

} // namespace CoverThumbnail

} // namespace tobrin

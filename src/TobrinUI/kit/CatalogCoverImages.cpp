/*
 * Turns cover bytes from the store into images cut to the size asked for, and keeps them in a
 * cost-bounded cache. image() answers from the cache or starts decodeLater(), which decodes on a
 * worker, resumes to store the result and start its fade, and announces the book. m_pending and
 * m_failed keep a key from being decoded twice, and a change of a book's bytes clears its cached
 * and failed keys.
 */
#include "kit/CatalogCoverImages.h"

#include "store/CatalogStoreState.h"
#include "support/OffThread.h"

#include <QBuffer>
#include <QEasingCurve>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tobrin {

namespace {

// A view never paints a cover larger than this; a larger request is a caller's mistake and
// must not turn into a huge allocation.
constexpr int kLargestSide = 4096;

} // namespace

CatalogCoverImages::CatalogCoverImages(CatalogStoreState &store, qint64 byteLimit, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_images(std::max<qint64>(byteLimit, 0))
{
    m_clock.start();
    m_fadeTicker.setInterval(16);
    connect(&m_fadeTicker, &QTimer::timeout, this, [this] {
        // Read before the signal: a fade whose end passes while the slots run stays in m_fadeEnds
        // and gets one more frame.
        const qint64 now = m_clock.elapsed();
        // Emitted before the removal below, so that fadingBookIDs() still names the books whose
        // fade ends now.
        Q_EMIT fadeFrame();
        // A fade that reached its end was painted fully opaque by this frame.
        m_fadeEnds.removeIf([now](const auto &fade) { return fade.value() <= now; });
        if (m_fadeEnds.isEmpty())
            m_fadeTicker.stop();
    });
    // Forgetting comes first: a view that asks again on the signal must miss the old image and
    // start a decode of the new bytes.
    connect(&store, &CatalogStoreState::bookCoverChanged, this, [this](qint64 bookID) {
        forgetBook(bookID);
        Q_EMIT imageReady(bookID);
    });
}

CatalogCoverImages::~CatalogCoverImages() = default;

CatalogCoverImages::Image CatalogCoverImages::image(qint64 bookID, const QString &revision, QSize pixelSize,
                                                    qreal cornerRadius)
{
    if (pixelSize.isEmpty() || !m_store)
        return {};
    // Size and radius are normalised before the key is built, so that requests with the same
    // result share one entry and one decode.
    pixelSize = pixelSize.boundedTo(QSize(kLargestSide, kLargestSide));
    const Key key{bookID, revision, pixelSize, std::max<qreal>(cornerRadius, 0)};
    if (const Entry *entry = m_images.object(key))
        return {entry->image, fadeOpacity(m_clock.elapsed() - entry->readyAt)};
    if (m_pending.contains(key) || m_failed.contains(key))
        return {};
    const auto bytes = m_store->covers().constFind(bookID);
    if (bytes == m_store->covers().cend())
        return {};
    // Marked before the coroutine starts, since repaints ask for the same key again until
    // decodeLater() takes it out.
    m_pending.insert(key);
    auto decoding = decodeLater(key, *bytes);
    // The task is not awaited; the coroutine runs on by itself and reports through imageReady().
    Q_UNUSED(decoding);
    return {};
}

QCoro::Task<void> CatalogCoverImages::decodeLater(Key key, QByteArray bytes)
{
    QPointer<CatalogCoverImages> self(this);
    // The worker gets copies of the bytes, size and radius and never touches this object, which
    // may be destroyed meanwhile.
    auto work = offThread([bytes, size = key.size, radius = key.cornerRadius] {
        QImage image = decode(bytes, size);
        return radius > 0 ? rounded(std::move(image), radius) : image;
    });
    QImage decoded = co_await std::move(work);
    // Members may be used only after this check, as the object may have gone during the wait.
    if (!self)
        co_return;
    m_pending.remove(key);
    if (!m_store)
        co_return;
    // Bytes replaced while decoding are stale: the book's new bytes are decoded in their place.
    const auto current = m_store->covers().constFind(key.bookID);
    // The book lost its bytes while they were decoded: the result is dropped, but views still hear
    // that the decode ended.
    if (current == m_store->covers().cend()) {
        Q_EMIT imageReady(key.bookID);
        co_return;
    }
    // Sharing the same buffer proves equality without comparing the bytes. On a mismatch the key
    // goes back to pending, and imageReady() is left to the new decode.
    if (!(current->isSharedWith(bytes) || *current == bytes)) {
        m_pending.insert(key);
        auto again = decodeLater(key, *current);
        Q_UNUSED(again);
        co_return;
    }
    const qint64 cost = decoded.sizeInBytes();
    if (decoded.isNull() || cost > m_images.maxCost()) {
        // An image above the whole budget could never be kept; asking again would decode it on
        // every paint.
        m_failed.insert(key);
    } else {
        const qint64 readyAt = m_clock.elapsed();
        QList<Key> &ofBook = m_keysByBook[key.bookID];
        // The cache evicts without telling m_keysByBook, so keys whose images are gone are dropped
        // here and the list stays short.
        ofBook.removeIf([this](const Key &kept) { return !m_images.contains(kept); });
        // The cache owns the entry from here on and may evict others to make room for its cost.
        m_images.insert(key, new Entry{std::move(decoded), readyAt}, cost);
        if (m_images.contains(key) && !ofBook.contains(key))
            ofBook.append(key);
        if (ofBook.isEmpty())
            m_keysByBook.remove(key.bookID);
        startFade(key.bookID, readyAt);
    }
    Q_EMIT imageReady(key.bookID);
}

void CatalogCoverImages::forgetBook(qint64 bookID)
{
    const QList<Key> keys = m_keysByBook.take(bookID);
    for (const Key &key : keys)
        m_images.remove(key);
    // Failed keys are kept outside m_keysByBook, so they are searched for by book.
    m_failed.removeIf([bookID](const Key &key) { return key.bookID == bookID; });
}

void CatalogCoverImages::startFade(qint64 bookID, qint64 readyAt)
{
    // One book may have covers in several sizes, and the latest end wins: ready at 1000 and 1100
    // ms, it fades until 1380.
    m_fadeEnds.insert(bookID, std::max(m_fadeEnds.value(bookID), readyAt + kFadeDuration));
    if (!m_fadeTicker.isActive())
        m_fadeTicker.start();
}

QImage CatalogCoverImages::decode(const QByteArray &bytes, QSize pixelSize)
{
    if (bytes.isEmpty() || pixelSize.isEmpty())
        return {};
    pixelSize = pixelSize.boundedTo(QSize(kLargestSide, kLargestSide));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kAllocationLimitMegabytes);
    const QSize source = reader.size();
    if (!source.isValid() || source.isEmpty())
        return {};
    // The size the image declares is checked before anything is decoded.
    const qint64 pixels = qint64(source.width()) * qint64(source.height());
    // At 4 bytes a pixel the limit allows 16,777,216 pixels: 4096 x 4096 passes, one more column
    // does not.
    if (pixels * 4 > qint64(kAllocationLimitMegabytes) * 1024 * 1024)
        return {};

    // The larger ratio makes both sides reach the request: 400 x 800 for 100 x 100 gives 0.25, so
    // 100 x 200, of which the cut below keeps the rows from 50 to 149.
    const double scale =
        std::max(double(pixelSize.width()) / source.width(), double(pixelSize.height()) / source.height());
    // Rounding up, with the request as the floor, keeps the cut from reaching past the image's
    // edge.
    const QSize filled(std::max(int(std::ceil(source.width() * scale)), pixelSize.width()),
                       std::max(int(std::ceil(source.height() * scale)), pixelSize.height()));
    if (scale < 1)
        reader.setScaledSize(filled); // decoders that can (JPEG) decode smaller directly
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // An image smaller than the request is enlarged here, after reading.
    if (image.size() != filled)
        image = image.scaled(filled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QPoint origin((filled.width() - pixelSize.width()) / 2, (filled.height() - pixelSize.height()) / 2);
    return image.copy(QRect(origin, pixelSize)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage CatalogCoverImages::rounded(QImage image, qreal radius)
{
    if (image.isNull() || radius <= 0)
        return image;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRectF whole(QPointF(0, 0), QSizeF(image.size()));
    QPainterPath outside;
    // With the odd-even rule, the area inside both shapes is left out and only the four corners
    // are filled.
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(whole);
    outside.addRoundedRect(whole, radius, radius);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Clear erases whatever the fill covers, in proportion to its antialiased coverage; the brush
    // colour has no effect.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(outside, Qt::black);
    painter.end();
    return image;
}

qreal CatalogCoverImages::fadeOpacity(qint64 elapsedMs)
{
    if (elapsedMs <= 0)
        return 0;
    if (elapsedMs >= kFadeDuration)
        return 1;
    static const QEasingCurve easeOut(QEasingCurve::OutCubic);
    // Halfway, at 140 ms, the opacity is already 1 - 0.5³ = 0.875.
    return easeOut.valueForProgress(double(elapsedMs) / kFadeDuration);
}

} // namespace tobrin

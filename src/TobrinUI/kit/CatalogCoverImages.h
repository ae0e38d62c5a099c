#pragma once

#include <QCache>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QTimer>

namespace tobrin {

class CatalogStoreState;

// The decoded covers of the catalogue window's views: the store's thumbnail bytes, decoded off
// the GUI thread and scaled to fill the size a view paints (aspect kept, overflow cut), kept in
// a cache bounded by the bytes of its images and keyed by book, cover revision and size.
//
// A view asks with image() while it paints; that never decodes. When the store holds bytes for
// the book and no decode of them ran yet, one starts on a worker thread and imageReady(bookID)
// announces its end. Bytes that are no image, or that would need more than the allocation
// limit, give a null image (the placeholder) and are not decoded again until the book's bytes
// change. New bytes for a book drop its images.
//
// A decoded image fades in: fadeOpacity() goes from 0 to 1 over kFadeDuration from the moment
// it was ready (ease-out), and fadeFrame() ticks while any fade runs so that views repaint;
// fadingBookIDs() names the books whose covers a frame changes, so that a list repaints only
// their cells.
class CatalogCoverImages : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kDefaultByteLimit = qint64(64) * 1024 * 1024;
    // The most memory one cover may need once decoded, before scaling.
    static constexpr int kAllocationLimitMegabytes = 64;
    static constexpr int kFadeDuration = 280; // milliseconds

    explicit CatalogCoverImages(CatalogStoreState &store, qint64 byteLimit = kDefaultByteLimit,
                                QObject *parent = nullptr);
    ~CatalogCoverImages() override;

    struct Image {
        QImage image;        // null: show the placeholder
        qreal opacity = 1.0; // of the image over the placeholder
    };
    // The cover of `bookID` at `revision` filling `pixelSize` (device pixels), as far as it is
    // decoded; starts the decode it lacks. With a `cornerRadius` (device pixels) the image comes
    // with its corners cut round (transparent, antialiased) on the worker, so that a view blits
    // it as it is rather than clip every frame to a rounded path.
    Image image(qint64 bookID, const QString &revision, QSize pixelSize, qreal cornerRadius = 0);

    qint64 cachedBytes() const { return m_images.totalCost(); }
    qint64 byteLimit() const { return m_images.maxCost(); }
    // Decodes running now.
    int pendingDecodes() const { return int(m_pending.size()); }
    // During fadeFrame(): the books with a cover fading in, the fades ending with this frame
    // included.
    QList<qint64> fadingBookIDs() const { return m_fadeEnds.keys(); }

    // Decodes `bytes` to fill `pixelSize`: scaled so that the image covers the whole size and cut
    // to it around its centre. Null when the bytes are no image, when the image declares or needs
    // more than the allocation limit, or when the size is empty. Safe on any thread.
    static QImage decode(const QByteArray &bytes, QSize pixelSize);
    // `image` with its corners cut round to `radius` pixels: transparent outside, antialiased
    // along the curve. Safe on any thread.
    static QImage rounded(QImage image, qreal radius);
    // The image's opacity `elapsedMs` after it was ready: ease-out from 0 to 1 over the fade.
    static qreal fadeOpacity(qint64 elapsedMs);

Q_SIGNALS:
    void imageReady(qint64 bookID);
    void fadeFrame();

private:
    struct Key {
        qint64 bookID = 0;
        QString revision;
        QSize size;
        qreal cornerRadius = 0;
        bool operator==(const Key &) const = default;
        friend size_t qHash(const Key &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.bookID, key.revision, key.size.width(), key.size.height(), key.cornerRadius);
        }
    };
    struct Entry {
        QImage image;
        qint64 readyAt = 0; // on m_clock
    };

    QCoro::Task<void> decodeLater(Key key, QByteArray bytes);
    void forgetBook(qint64 bookID);
    void startFade(qint64 bookID, qint64 readyAt);

    QPointer<CatalogStoreState> m_store;
    QCache<Key, Entry> m_images;
    // The keys each book's images were cached under (some perhaps evicted since): a book's new
    // bytes drop its images without walking the whole cache.
    QHash<qint64, QList<Key>> m_keysByBook;
    QSet<Key> m_pending;
    QSet<Key> m_failed;
    QElapsedTimer m_clock;
    QHash<qint64, qint64> m_fadeEnds; // by book, on m_clock
    QTimer m_fadeTicker;
};

} // namespace tobrin

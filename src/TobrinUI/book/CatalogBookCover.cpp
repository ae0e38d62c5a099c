/*
 * Shows one book's cover and starts the store's load for it. setBook and a change of the cover
 * generation both end in loadCover, which starts a load only when its key of revision and
 * generation differs from the last one. Painting is separate: each paint asks the cache for the
 * image at the widget's pixel size, and the cache's signals merely schedule a repaint. Book id 0
 * stands for no book, so nothing is loaded or looked up for it.
 */
#include "book/CatalogBookCover.h"

#include "kit/CatalogCoverArtwork.h"
#include "kit/CatalogCoverImages.h"
#include "kit/CatalogTheme.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace tobrin {

CatalogBookCover::CatalogBookCover(CatalogStore &store, CatalogCoverImages &images, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_images(&images)
{
    setObjectName(QStringLiteral("bookCover"));
    setAttribute(Qt::WA_TranslucentBackground);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.22f));
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 14);
    setGraphicsEffect(shadow);

    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("formatBadge"));
    m_badge->setTextFormat(Qt::PlainText);
    QFont badgeFont = CatalogTheme::monoSmall();
    badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    m_badge->setFont(badgeFont);
    m_badge->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 158); "
                                          "border-radius: 6px; padding: 4px 8px; }"));
    m_badge->hide();

    connect(&images, &CatalogCoverImages::imageReady, this, [this](qint64 bookID) {
        if (bookID == m_bookID)
            update();
    });
    // Repaints on each fade frame, whichever book's cover is fading; qOverload<> picks the
    // update() that takes no arguments.
    connect(&images, &CatalogCoverImages::fadeFrame, this, qOverload<>(&QWidget::update));
    connect(&store, &CatalogStoreState::coverLoadGenerationChanged, this, &CatalogBookCover::loadCover);
}

void CatalogBookCover::setBook(qint64 bookID, const QString &revision, const QString &title,
                               const std::optional<QString> &fileType)
{
    setAccessibleName(QStringLiteral("Cover for ") + title);
    m_badge->setVisible(fileType.has_value());
    if (fileType)
        m_badge->setText(fileType->toUpper());
    // The size must settle before placeBadge(), which measures up from the badge's height.
    m_badge->adjustSize();
    placeBadge();
    if (bookID != m_bookID || revision != m_revision) {
        m_bookID = bookID;
        m_revision = revision;
        update();
    }
    loadCover();
}

void CatalogBookCover::loadCover()
{
    if (!m_store || m_bookID == 0)
        return;
    // Revision "a1" at generation 3 gives "a1:3"; raising the generation to 4 gives a new key and
    // so another load.
    const QString key = m_revision + QLatin1Char(':') + QString::number(m_store->coverLoadGeneration());
    if (key == m_loadKey)
        return;
    // Stored before the load starts, so a repeated call with the same key returns above while it
    // runs.
    m_loadKey = key;
    startDetached(m_store->loadCover(m_bookID, m_revision));
}

void CatalogBookCover::placeBadge()
{
    m_badge->move(kBadgeInset, height() - kBadgeInset - m_badge->height());
}

void CatalogBookCover::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeBadge();
}

void CatalogBookCover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.setClipPath(frame);
    CatalogCoverImages::Image cover;
    // The size is in device pixels: 200 x 300 at a ratio of 2 asks for 400 x 600.
    if (m_images && m_bookID != 0)
        cover = m_images->image(m_bookID, m_revision, (QSizeF(size()) * devicePixelRatioF()).toSize());
    CatalogCoverArtwork::paint(painter, rect(), cover.image, cover.opacity, isDarkPalette(palette()));
}

} // namespace tobrin

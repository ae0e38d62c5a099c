/*
 * Presents the actions for one book: read, download, pin or unpin and remove, with a badge for a
 * book on this device. The constructor builds the controls once, and their handlers look up the
 * current summary when they run. setBook() and the store's change signals lead to refresh(), which
 * derives the whole visible state from the store instead of tracking steps. A click starts a store
 * task or asks the context for a reader; the row itself changes when the store's signals arrive.
 * applyCompactChrome() is independent of the book and replaces only the layout.
 */
#include "book/CatalogBookActionRow.h"

#include "book/CatalogBookTexts.h"
#include "kit/CatalogMenuButton.h"
#include "kit/CatalogTheme.h"
#include "kit/CatalogWindowContext.h"
#include "kit/FlowLayout.h"
#include "kit/Formats.h"
#include "kit/StoreTasks.h"
#include "kit/SymbolIcons.h"
#include "store/CatalogStore.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace tobrin {

namespace {

constexpr int kReadBarWidth = 140;
constexpr int kRingSide = 24;

// A small circular determinate indicator.
class DownloadRing : public QWidget {
public:
    explicit DownloadRing(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(kRingSide, kRingSide);
    }

    void setFraction(double fraction)
    {
        // Values above 1 draw a full ring, and values that are not finite count as 0. That test
        // must come before the clamp, which lets NaN through; as NaN equals nothing, the
        // comparison below would then repaint on every call.
        fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
        if (fraction == m_fraction)
            return;
        m_fraction = fraction;
        update();
    }
    double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half of the 3-pixel pen lies outside the path. The inset of 3 leaves a circle of 18
        // pixels in the 24-pixel widget, with 1.5 pixels to spare around the stroke.
        const QRectF circle = QRectF(rect()).adjusted(3, 3, -3, -3);
        QColor track = palette().color(QPalette::WindowText);
        track.setAlphaF(0.15f);
        painter.setPen(QPen(track, 3));
        painter.drawEllipse(circle);
        painter.setPen(QPen(CatalogTheme::accent(), 3, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. Thus
        // 90 * 16 starts at the top and the negative span runs clockwise: a fraction of 0.25 gives
        // -1440, a quarter turn that ends at three o'clock.
        painter.drawArc(circle, 90 * 16, -int(std::lround(m_fraction * 360 * 16)));
    }

private:
    double m_fraction = 0;
};

// The on-device badge's capsule: the green of the window's appearance, faint, with a fainter
// edge of the same green.
class BadgeCapsule : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Read from the palette at each paint, so a new appearance needs no more than a repaint.
        QColor fill = CatalogTheme::success(palette());
        QColor edge = fill;
        fill.setAlphaF(0.12f);
        edge.setAlphaF(0.3f);
        // The half-pixel inset centres the 1-pixel edge on whole pixels and keeps it inside the
        // widget. A radius of half the height rounds the ends fully: a badge 25 pixels high gives
        // a capsule of 24 and a radius of 12.
        const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(edge, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    }
};

// The type is a parameter so that the menu button gets the same size, focus and frame as the plain
// ones; it must offer setAutoRaise() as QToolButton does.
template<typename Button = QToolButton>
Button *symbolButton(const QString &objectName, QWidget *parent)
{
    auto *button = new Button(parent);
    button->setObjectName(objectName);
    button->setIconSize(QSize(18, 18));
    button->setMinimumSize(32, 32);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoRaise(false);
    return button;
}

} // namespace

CatalogBookActionRow::CatalogBookActionRow(CatalogStore &store, CatalogWindowContext &context, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_context(&context)
{
    setObjectName(QStringLiteral("bookActions"));

    m_read = new QPushButton(this);
    m_read->setObjectName(QStringLiteral("readButton"));
    m_read->setDefault(false);
    m_read->setMinimumHeight(32);
    // The bar sits inside the button, so Read can turn into a progress display without moving in
    // the row.
    m_readBar = new QProgressBar(m_read);
    m_readBar->setObjectName(QStringLiteral("readButtonProgress"));
    m_readBar->setTextVisible(false);
    m_readBar->setMaximumHeight(8);
    auto *readLayout = new QHBoxLayout(m_read);
    readLayout->setContentsMargins(10, 4, 10, 4);
    readLayout->addWidget(m_readBar);
    m_readBar->hide();
    connect(m_read, &QPushButton::clicked, this, [this] {
        // Opening the reader downloads what is missing; the page only asks for the window.
        if (m_context && m_summary)
            m_context->openReader(m_summary->id);
    });

    m_download = symbolButton(QStringLiteral("downloadButton"), this);
    SymbolIcons::show(m_download, QStringLiteral("arrow.down.circle"));
    m_download->setToolTip(QStringLiteral("Download to this device"));
    m_download->setAccessibleName(QStringLiteral("Download"));
    connect(m_download, &QToolButton::clicked, this, [this] {
        // The summary is read at the click and not captured at connection time, so the button acts
        // on the book the row holds now.
        if (m_store && m_summary)
            startDetached(m_store->downloadBook(m_summary->id));
    });

    m_pin = symbolButton(QStringLiteral("pinButton"), this);
    connect(m_pin, &QToolButton::clicked, this, [this] {
        if (!m_store || !m_summary)
            return;
        // The state the button showed decides, not the state at the moment of the click.
        if (m_pin->property("pinned").toBool())
            startDetached(m_store->unpinBook(m_summary->id));
        else
            startDetached(m_store->pinBook(m_summary->id));
    });

    m_ring = new DownloadRing(this);
    m_ring->setObjectName(QStringLiteral("downloadRing"));

    m_more = symbolButton<CatalogMenuButton>(QStringLiteral("moreActionsButton"), this);
    SymbolIcons::show(m_more, QStringLiteral("ellipsis"));
    m_more->setToolTip(QStringLiteral("More actions"));
    m_more->setAccessibleName(QStringLiteral("More actions"));
    auto *menu = new QMenu(m_more);
    menu->setObjectName(QStringLiteral("moreActionsMenu"));
    m_downloadAction = menu->addAction(QStringLiteral("Download to this Device"));
    SymbolIcons::show(m_downloadAction, menu, QStringLiteral("arrow.down.circle"));
    m_downloadAction->setObjectName(QStringLiteral("downloadToDevice"));
    connect(m_downloadAction, &QAction::triggered, this, [this] {
        if (m_store && m_summary)
            startDetached(m_store->downloadBook(m_summary->id));
    });
    m_removeAction = menu->addAction(QStringLiteral("Remove from Device"));
    SymbolIcons::show(m_removeAction, menu, QStringLiteral("trash"));
    m_removeAction->setObjectName(QStringLiteral("removeFromDevice"));
    connect(m_removeAction, &QAction::triggered, this, [this] {
        if (m_store && m_summary)
            startDetached(m_store->removeDownload(m_summary->id));
    });
    m_more->setMenu(menu);

    m_badge = new BadgeCapsule(this);
    m_badge->setObjectName(QStringLiteral("onDeviceBadge"));
    m_badge->setAccessibleName(QStringLiteral("On this device"));
    auto *badgeIcon = new QLabel(m_badge);
    badgeIcon->setObjectName(QStringLiteral("onDeviceBadgeSymbol"));
    SymbolIcons::show(badgeIcon, QStringLiteral("desktopcomputer"), 14, &CatalogTheme::success);
    auto *badgeText = new QLabel(QStringLiteral("On this device"), m_badge);
    QFont badgeFont = badgeText->font();
    badgeFont.setPointSizeF(badgeFont.pointSizeF() * 0.85);
    badgeFont.setWeight(QFont::DemiBold);
    badgeText->setFont(badgeFont);
    CatalogTheme::tintText(badgeText, QPalette::WindowText, &CatalogTheme::success);
    auto *badgeLayout = new QHBoxLayout(m_badge);
    badgeLayout->setContentsMargins(10, 5, 10, 5);
    badgeLayout->setSpacing(5);
    badgeLayout->addWidget(badgeIcon);
    badgeLayout->addWidget(badgeText);

    // The elements of this list must share one type, so only signals with the same signature can
    // join the loop. shownProgressChanged carries a book ID and is connected separately below.
    for (auto signal : {&CatalogStoreState::onDeviceBookIDsChanged, &CatalogStoreState::pinnedBookIDsChanged,
                        &CatalogStoreState::downloadProgressByBookIDChanged, &CatalogStoreState::openingReaderChanged,
                        &CatalogStoreState::openReaderBookIDsChanged, &CatalogStoreState::readerSessionChanged})
        connect(&store, signal, this, &CatalogBookActionRow::refresh);
    connect(&store, &CatalogStoreState::shownProgressChanged, this, [this](qint64 bookID) {
        // Progress in another book leaves this row as it is.
        if (m_summary && m_summary->id == bookID)
            refresh();
    });
    connect(&context, &CatalogWindowContext::compactChromeChanged, this, &CatalogBookActionRow::applyCompactChrome);
    applyCompactChrome();
    refresh();
}

void CatalogBookActionRow::setBook(const BookSummary &summary)
{
    // Compares the summary and not just the ID, so changed details of the same book also refresh
    // the row. An empty m_summary equals no summary, so the first book always gets through.
    if (m_summary == summary)
        return;
    m_summary = summary;
    refresh();
}

// False also while no book is set, as in pinned(), so callers need no check of their own.
bool CatalogBookActionRow::onDevice() const
{
    return m_store && m_summary && m_store->onDeviceBookIDs().contains(m_summary->id);
}

bool CatalogBookActionRow::pinned() const
{
    return m_store && m_summary && m_store->pinnedBookIDs().contains(m_summary->id);
}

// None means that no download is recorded for the book. A recorded 0.0 is a download that has not
// advanced yet and still counts as downloading, because refresh() asks whether there is a value,
// not how large it is.
std::optional<double> CatalogBookActionRow::downloadFraction() const
{
    if (!m_store || !m_summary)
        return std::nullopt;
    const auto found = m_store->downloadProgressByBookID().constFind(m_summary->id);
    if (found == m_store->downloadProgressByBookID().cend())
        return std::nullopt;
    return *found;
}

// Sets every control from the store's present state, so it can run after any signal, in any order
// and repeatedly. Until setBook() has supplied a book it does nothing.
void CatalogBookActionRow::refresh()
{
    if (!m_store || !m_summary)
        return;
    const std::optional<double> downloading = downloadFraction();
    const bool here = onDevice();
    // This flag is not tied to a book: while a reader opens for any of them, Read is disabled here
    // too.
    const bool opening = m_store->openingReader();
    const QString title = CatalogBookTexts::readTitle(m_store->shownProgress(*m_summary), here);

    // Read: a bar while downloading, a busy bar while a reader opens, else its title.
    m_read->setEnabled(!opening);
    // The title stays the accessible name even while the bar replaces the visible text.
    m_read->setAccessibleName(title);
    const bool busy = downloading.has_value() || opening;
    m_readBar->setVisible(busy);
    // A download takes precedence over an opening reader, so when both are under way the bar shows
    // real progress. The range is set each time because the other branch may have left it empty;
    // 0.256 becomes 256 of 1000.
    if (downloading) {
        m_readBar->setRange(0, 1000);
        m_readBar->setValue(int(std::lround(std::clamp(*downloading, 0.0, 1.0) * 1000)));
    } else if (opening) {
        // An empty range switches QProgressBar to its busy display, as there is no fraction to
        // show.
        m_readBar->setRange(0, 0);
    }
    if (busy) {
        m_read->setText(QString());
        SymbolIcons::show(m_read, QString());
        // Without a title the button has nothing to size itself by, so the width is fixed to give
        // the bar room.
        m_read->setFixedWidth(kReadBarWidth);
    } else {
        m_read->setText(title);
        SymbolIcons::show(m_read, QStringLiteral("book.fill"));
        // Fixing the width set both the minimum and the maximum, so both must be released or the
        // title would stay confined to the bar's width.
        m_read->setMinimumWidth(0);
        m_read->setMaximumWidth(QWIDGETSIZE_MAX);
    }

    // The one download-or-pin control.
    m_ring->setVisible(downloading.has_value());
    m_download->setVisible(!downloading && !here);
    m_pin->setVisible(!downloading && here);
    if (downloading) {
        // The cast relies on the constructor having put a DownloadRing into m_ring.
        static_cast<DownloadRing *>(m_ring)->setFraction(*downloading);
        const QString text = QStringLiteral("Downloading ") + Formats::percent(*downloading);
        m_ring->setToolTip(text);
        m_ring->setAccessibleName(text);
    }
    const bool isPinned = pinned();
    // The pin's click handler reads this property, so it must change together with the icon and
    // texts that show the state.
    m_pin->setProperty("pinned", isPinned);
    // Red while pinned, in the red of the window's appearance (a pure red is lost on a dark face).
    if (isPinned)
        SymbolIcons::show(m_pin, QStringLiteral("heart.fill"), &CatalogTheme::destructive);
    else
        SymbolIcons::show(m_pin, QStringLiteral("heart"));
    m_pin->setToolTip(isPinned ? QStringLiteral("Unpin — remove the download lock")
                               : QStringLiteral("Pin — keep on this device"));
    m_pin->setAccessibleName(isPinned ? QStringLiteral("Unpin") : QStringLiteral("Pin"));

    // The menu.
    m_downloadAction->setVisible(!here);
    m_downloadAction->setEnabled(!downloading);
    // A book open in a reader cannot be removed from here. openReaderBookIDsChanged leads back to
    // this method, which enables the entry again once the reader has closed.
    m_removeAction->setEnabled(here && !m_store->isReaderOpen(m_summary->id));

    m_badge->setVisible(here);
}

void CatalogBookActionRow::applyCompactChrome()
{
    const bool compact = m_context && m_context->compactChrome();
    // A widget takes only one layout, so the old one must go before the new one is installed. The
    // controls survive this, since they are children of the row and not of the layout.
    delete m_layout;
    // The row wraps by the width it is given, not the window's: beside the sidebar a window of
    // ordinary width still leaves the page too narrow for one row, and squeezing the controls
    // would cut their words. While everything fits on one row the badge stands at the trailing
    // edge; in compact chrome the controls sit closer and the badge follows them.
    auto *flow = new FlowLayout(compact ? 8 : 10, this);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setOptions({.centreInRow = true, .lastAtTrailingEdge = !compact});
    // This is the order on screen. The badge must stay last, because the trailing-edge option
    // applies to the last item. Download, pin and ring are neighbours so that the one refresh()
    // shows keeps its place between Read and the menu.
    QWidget *children[] = {m_read, m_download, m_pin, m_ring, m_more, m_badge};
    for (QWidget *child : children)
        flow->addWidget(child);
    m_layout = flow;
}

} // namespace tobrin

/*
 * Shows a book's description, cut to a few lines until it is expanded, and below it chips for its
 * categories and tags that open the related collection. refresh() reads the book from the store at
 * each change signal and rebuilds only what differs from the text and lists it holds. remeasure()
 * finds the full and the cut height for the label's current width, and applyClamp() turns these
 * heights and the expanded state into the label's height limits and the toggle's look. The width
 * is known only once the label has been resized, so the event filter on the label drives the
 * measuring.
 */
#include "book/CatalogBookSynopsisView.h"

#include "book/CatalogBookFacts.h"
#include "kit/CatalogTheme.h"
#include "kit/CatalogWindowContext.h"
#include "kit/FlowLayout.h"
#include "kit/LayoutItems.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tobrin {

namespace {

constexpr int kClampedLines = 4;
constexpr int kMaximumTextWidth = 560;

QFont chipFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

CatalogChipButton::CatalogChipButton(const QString &label, bool dimmed, QWidget *parent)
    : QAbstractButton(parent)
    , m_dimmed(dimmed)
{
    setText(label);
    setAccessibleName(label);
    setFont(chipFont(font()));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize CatalogChipButton::sizeHint() const
{
    // Rounded up from the exact advance: the label is elided against it when painted, and a width
    // rounded to the nearest pixel can be a fraction short of unhinted text.
    const int textWidth = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
    // The 24 px are 12 on each side, the inset paintEvent() uses for eliding and drawing, so these
    // numbers must change together. Text 50.2 px wide counts as 51 and gives a chip of 75, which
    // leaves 51 for the text.
    return QSize(textWidth + 24, QFontMetrics(font()).height() + 12);
}

void CatalogChipButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkPalette(palette());
    // Half a pixel inwards, the 1 px outline is centred on whole pixels and stays inside the
    // widget instead of being cut at its edge.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = capsule.height() / 2;
    painter.setBrush(dark ? QColor::fromRgbF(0.13f, 0.125f, 0.115f) : QColor(Qt::white));
    painter.setPen(QPen(dark ? QColor(255, 255, 255, qRound(0.12 * 255)) : QColor(0, 0, 0, qRound(0.08 * 255)), 1));
    painter.drawRoundedRect(capsule, radius, radius);
    if (CatalogTheme::showsFocus(this))
        CatalogTheme::paintFocusRing(painter, QRectF(rect()), radius, palette());
    painter.setPen(palette().color(m_dimmed ? QPalette::PlaceholderText : QPalette::WindowText));
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, width() - 24));
    painter.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextSingleLine, shown);
}

// Categories come before tags, so tags are the first to be left out. In compact chrome the limit
// is 3: four names are all shown, five become three chips and "+2 more". Otherwise the limit is 4
// and six names are the first to be cut. `expanded` has no effect on a list short enough to be
// shown whole.
CatalogBookSynopsisView::ChipRow CatalogBookSynopsisView::chipRow(const QStringList &categories,
                                                                  const QStringList &tags, bool compact, bool expanded)
{
    QList<Chip> all;
    for (const QString &name : categories)
        all.append(Chip{name, CatalogSection::categories, CatalogScope::category(name)});
    for (const QString &name : tags)
        all.append(Chip{name, CatalogSection::tags, CatalogScope::tag(name)});
    const qsizetype limit = compact ? 3 : 4;
    // A counting chip never stands for a single chip: one more than the limit shows them all.
    if (all.size() <= limit + 1)
        return ChipRow{all, std::nullopt};
    if (expanded)
        return ChipRow{all, QStringLiteral("Show less")};
    return ChipRow{all.mid(0, limit), QStringLiteral("+%1 more").arg(all.size() - limit)};
}

// Lays the text out in a document of its own, so the full height can be found while the label is
// cut. Lines are counted after wrapping and across paragraphs: with paragraphs of three and two
// lines and `lines` at 4, the cut falls below the first line of the second paragraph.
CatalogBookSynopsisView::Heights CatalogBookSynopsisView::measure(const QString &text, const QFont &font, qreal width,
                                                                  int lines)
{
    QTextDocument document;
    // QTextDocument has a margin of its own by default, which would narrow the text and add to
    // both heights.
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    document.setPlainText(text);
    document.setTextWidth(width);
    Heights heights;
    heights.full = document.size().height();
    // Text that has fewer lines than asked for never reaches the return in the loop and keeps both
    // heights equal.
    heights.clamped = heights.full;
    int counted = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        const qreal top = document.documentLayout()->blockBoundingRect(block).top();
        for (int i = 0; i < layout->lineCount(); ++i) {
            if (++counted == lines) {
                const QTextLine line = layout->lineAt(i);
                // A line's y counts from the top of its block, so the block's own position has to
                // be added.
                heights.clamped = top + line.y() + line.height();
                return heights;
            }
        }
    }
    return heights;
}

CatalogBookSynopsisView::CatalogBookSynopsisView(CatalogStore &store, CatalogWindowContext &context, qint64 bookID,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_context(&context)
    , m_bookID(bookID)
{
    setObjectName(QStringLiteral("bookSynopsis"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    m_synopsis = new QWidget(this);
    auto *synopsis = new QVBoxLayout(m_synopsis);
    synopsis->setContentsMargins(0, 0, 0, 0);
    synopsis->setSpacing(6);
    m_textLabel = new QLabel(m_synopsis);
    m_textLabel->setObjectName(QStringLiteral("synopsisText"));
    m_textLabel->setTextFormat(Qt::PlainText);
    m_textLabel->setWordWrap(true);
    m_textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_textLabel->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    m_textLabel->setMaximumWidth(kMaximumTextWidth);
    m_textLabel->installEventFilter(this);
    synopsis->addWidget(m_textLabel);
    m_toggle = new QToolButton(m_synopsis);
    m_toggle->setObjectName(QStringLiteral("synopsisToggle"));
    m_toggle->setAutoRaise(true);
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setFocusPolicy(Qt::StrongFocus);
    QFont toggleFont = m_toggle->font();
    toggleFont.setWeight(QFont::DemiBold);
    m_toggle->setFont(toggleFont);
    CatalogTheme::tintText(m_toggle, QPalette::ButtonText, &CatalogTheme::accentText);
    // Hidden, the toggle keeps its place, so the page does not jump when the measurement ends.
    QSizePolicy keep = m_toggle->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_toggle->setSizePolicy(keep);
    synopsis->addWidget(m_toggle, 0, Qt::AlignLeading);
    column->addWidget(m_synopsis);

    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("bookChips"));
    m_chipLayout = new FlowLayout(8, m_chips);
    column->addWidget(m_chips);

    connect(m_toggle, &QToolButton::clicked, this, &CatalogBookSynopsisView::toggleDescription);
    connect(&store, &CatalogStoreState::bookDetailChanged, this, &CatalogBookSynopsisView::refresh);
    connect(&store, &CatalogStoreState::booksChanged, this, &CatalogBookSynopsisView::refresh);
    connect(&store, &CatalogStoreState::seriesBooksChanged, this, &CatalogBookSynopsisView::refresh);
    connect(&context, &CatalogWindowContext::compactChromeChanged, this, [this] {
        // refresh() brings the chips to the new chrome. The remeasure after it passes the old
        // width, but the changed compact flag gets it past the check for an unchanged layout.
        refresh();
        remeasure(m_measuredWidth, false);
    });
    refresh();
}

void CatalogBookSynopsisView::setBookID(qint64 bookID)
{
    if (bookID == m_bookID)
        return;
    m_bookID = bookID;
    m_descriptionExpanded = false;
    m_chipsExpanded = false;
    m_fullHeight = 0;
    m_clampedHeight = 0;
    // Without a width the refresh below cannot measure the new text; the label's next resize event
    // supplies one.
    m_measuredWidth = 0;
    m_measuredCompact = false;
    m_measureGeneration = 0;
    // The chips must be built anew even if both books have the same categories and tags, because
    // m_chipsExpanded has just been reset and the old row may still be the expanded one.
    m_chipsBuilt = false;
    refresh();
}

bool CatalogBookSynopsisView::showsDescriptionToggle() const
{
    // Expanded text keeps its toggle so that it can be collapsed again, and text not yet measured
    // counts as long.
    if (m_descriptionExpanded || m_fullHeight <= 0)
        return true;
    // A difference of up to 4 px does not count as hidden text: 80 against 83 shows no toggle, 80
    // against 100 does.
    return m_clampedHeight + 4 < m_fullHeight;
}

void CatalogBookSynopsisView::refresh()
{
    // Once the store is gone both values are empty, which hides the text and the chips.
    const std::optional<BookDetail> detail = m_store ? bookPageDetail(*m_store, m_bookID) : std::nullopt;
    const std::optional<BookSummary> summary = m_store ? bookPageSummary(*m_store, m_bookID) : std::nullopt;

    // A description of nothing but white space becomes empty here and is treated like a missing
    // one.
    const QString text = detail ? detail->description.value_or(QString()).trimmed() : QString();
    if (text != m_text) {
        m_text = text;
        m_textLabel->setText(text);
        m_fullHeight = 0;
        m_clampedHeight = 0;
        // Forced, because width and chrome are usually unchanged when new text arrives, and
        // remeasure() would otherwise skip it and leave both heights at zero.
        remeasure(m_measuredWidth, true);
    }
    m_synopsis->setVisible(!m_text.isEmpty());

    const QStringList categories = summary ? summary->categories : QStringList();
    const QStringList tags = summary ? summary->tags : QStringList();
    const bool compact = m_context && m_context->compactChrome();
    // m_chipsBuilt covers the first call, where empty lists would equal the initial members and no
    // row would be built.
    if (!m_chipsBuilt || categories != m_categories || tags != m_tags || compact != m_chipsCompact) {
        m_categories = categories;
        m_tags = tags;
        m_chipsCompact = compact;
        rebuildChips();
    }
    m_chips->setVisible(!m_categories.isEmpty() || !m_tags.isEmpty());
    // isVisible() would be false for the chips while this view itself is hidden, so a book with
    // chips but no description could never bring the view back. isVisibleTo() leaves the view's
    // own state out.
    setVisible(!m_text.isEmpty() || m_chips->isVisibleTo(this));
    applyClamp();
}

void CatalogBookSynopsisView::rebuildChips()
{
    m_chipsBuilt = true;
    // Read before the old chips go. Any chip with the keyboard focus counts, and the new toggle
    // then receives it, so pressing "+2 more" from the keyboard leads on to "Show less" and not
    // out of the row.
    const bool toggleHadFocus =
        m_chips->focusWidget() && m_chips->isAncestorOf(m_chips->focusWidget()) && m_chips->focusWidget()->hasFocus();
    // A click on the chips' toggle leads here through setChipsExpanded(), so the old toggle is
    // still emitting its signal and must not be destroyed on the spot.
    removeLayoutItemsLater(*m_chipLayout);
    const ChipRow row = chipRow(m_categories, m_tags, m_chipsCompact, m_chipsExpanded);
    for (const Chip &chip : row.shown) {
        auto *button = new CatalogChipButton(chip.label, false, m_chips);
        button->setObjectName(QStringLiteral("bookChip"));
        // The chip is captured by value because `row` ends with this method.
        connect(button, &QAbstractButton::clicked, this, [this, chip] {
            if (m_store)
                startDetached(m_store->navigateToRelated(chip.section, chip.label, chip.scope));
        });
        m_chipLayout->addWidget(button);
    }
    if (row.toggle) {
        auto *toggle = new CatalogChipButton(*row.toggle, true, m_chips);
        toggle->setObjectName(QStringLiteral("bookChipsToggle"));
        // Each toggle is made for one direction only; setChipsExpanded() rebuilds the row, and the
        // new toggle carries the opposite one.
        const bool expand = !m_chipsExpanded;
        connect(toggle, &QAbstractButton::clicked, this, [this, expand] { setChipsExpanded(expand); });
        m_chipLayout->addWidget(toggle);
        if (toggleHadFocus)
            toggle->setFocus(Qt::TabFocusReason);
    }
}

void CatalogBookSynopsisView::setChipsExpanded(bool expanded)
{
    if (expanded == m_chipsExpanded)
        return;
    m_chipsExpanded = expanded;
    rebuildChips();
}

bool CatalogBookSynopsisView::eventFilter(QObject *watched, QEvent *event)
{
    // Height changes made by applyClamp() arrive here too. Their width is the one already
    // measured, so remeasure() returns early and no loop arises.
    if (watched == m_textLabel && event->type() == QEvent::Resize)
        remeasure(m_textLabel->width(), false);
    return QWidget::eventFilter(watched, event);
}

void CatalogBookSynopsisView::remeasure(qreal width, bool force)
{
    const bool compact = m_context && m_context->compactChrome();
    // Widths within half a pixel count as the same layout.
    if (!force && std::abs(width - m_measuredWidth) <= 0.5 && compact == m_measuredCompact)
        return;
    // A width of zero or less does not replace the last known one, so a forced call can still
    // measure with that.
    if (width > 0)
        m_measuredWidth = width;
    m_measuredCompact = compact;
    ++m_measureGeneration;
    // There is nothing to measure yet, but the toggle must still follow the text, for instance
    // when it has just become empty.
    if (m_measuredWidth <= 0.5 || m_text.isEmpty()) {
        applyClamp();
        return;
    }
    const Heights heights = measure(m_text, m_textLabel->font(), m_measuredWidth, kClampedLines);
    if (heights.full > 0)
        m_fullHeight = heights.full;
    if (heights.clamped > 0)
        m_clampedHeight = heights.clamped;
    applyClamp();
}

void CatalogBookSynopsisView::applyClamp()
{
    // Expanded text gets its full height as a minimum, so the layout cannot squeeze it. Before the
    // first measurement neither limit applies. Heights are rounded up, 79.2 to 80, so that the
    // last line is not cut.
    if (m_descriptionExpanded || m_clampedHeight <= 0) {
        m_textLabel->setMaximumHeight(QWIDGETSIZE_MAX);
        m_textLabel->setMinimumHeight(m_descriptionExpanded && m_fullHeight > 0 ? int(std::ceil(m_fullHeight)) : 0);
    } else {
        // The minimum left from the expanded state has to go, or it would hold the label open
        // against the smaller maximum.
        m_textLabel->setMinimumHeight(0);
        m_textLabel->setMaximumHeight(int(std::ceil(m_clampedHeight)));
    }
    const bool shows = showsDescriptionToggle();
    m_toggle->setText(m_descriptionExpanded ? QStringLiteral("Read less") : QStringLiteral("Read more"));
    m_toggle->setAccessibleName(m_toggle->text());
    m_toggle->setArrowType(m_descriptionExpanded ? Qt::UpArrow : Qt::DownArrow);
    m_toggle->setEnabled(shows);
    m_toggle->setVisible(shows && !m_text.isEmpty());
}

void CatalogBookSynopsisView::toggleDescription()
{
    m_descriptionExpanded = !m_descriptionExpanded;
    // Both heights are kept from the last measurement, so switching needs no new one.
    applyClamp();
}

} // namespace tobrin

/*
 * Builds the facts section of a book page and keeps it in step with the store. Its widgets are
 * created once in the constructor; store signals, chrome changes and the user's toggles then lead
 * to refresh(), which reads the store again, works out both fact lists and sets texts and
 * visibility. The grid makes new cells only when its facts differ, and moves the existing ones
 * when the number of columns changes. Rating rows are simply rebuilt on each pass that has
 * something to show.
 */
#include "book/CatalogBookFactsView.h"

#include "kit/CatalogTheme.h"
#include "kit/CatalogWindowContext.h"
#include "store/CatalogStore.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace tobrin {

namespace {

// A cell of the minimum 200 has 80 for the label and 8 for the gap, which leaves 112 for the
// value. The minimum only serves to count adaptive columns and is not set on the cells.
constexpr int kLabelWidth = 80;
constexpr int kMinimumCellWidth = 200;
constexpr int kMaximumColumnWidth = 240;

// The base font has to be sized in points, since Qt reports -1 for one sized in pixels. A base of
// 13 points gives 11.05.
QFont footnote(const QFont &base, bool semibold)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    if (semibold)
        font.setWeight(QFont::DemiBold);
    return font;
}

// Plain text is set explicitly because QLabel otherwise guesses the format, and a catalogue text
// that looks like markup would be rendered instead of shown as it is.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A wrapping value. A scroll area's page does not lay out by height-for-width, so a value that
// wraps to a second line would be cut to the one line its size hint asks for; the label asks for
// the height its text needs at the width it was given instead.
class WrappedValueLabel : public QLabel {
public:
    WrappedValueLabel(const QString &text, QWidget *parent)
        : QLabel(text, parent)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // A label's height for a width is never less than its minimum height: measured with the
        // minimum lifted, or the height of the lines at a narrower width (the page's first layout,
        // before it has its width) would stay for good and stand the rows apart.
        const int kept = minimumHeight();
        setMinimumHeight(0);
        const int needed = heightForWidth(width());
        // A result that is not positive means the label has no height for this width, so the
        // earlier minimum is put back. The needed height follows from the width and not from the
        // current height, so the layout pass this may cause settles.
        setMinimumHeight(needed > 0 ? needed : kept);
    }
};

// A text button with a disclosure arrow that turns down while open.
QToolButton *disclosureButton(const QString &text, const QString &name, QWidget *parent)
{
    // The button starts closed. Its arrow and its spoken state are kept in step with the checked
    // state by setOpen(), not by the button itself.
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setAccessibleName(text);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setArrowType(Qt::RightArrow);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

void setOpen(QToolButton *button, bool open)
{
    // The toggled signal leads to the setters, which call refresh(), which calls this again.
    // Without the blocker, a mere change of chrome would also be recorded as the user's own choice
    // for the details group.
    const QSignalBlocker blocker(button);
    button->setChecked(open);
    button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    button->setAccessibleDescription(open ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
}

} // namespace

CatalogHairline::CatalogHairline(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QColor CatalogHairline::color(const QPalette &palette)
{
    // The alpha values come out as 31 of 255 on a dark palette (0.12 * 255 = 30.6) and 20 on a
    // light one (20.4).
    return isDarkPalette(palette) ? QColor(255, 255, 255, qRound(0.12 * 255)) : QColor(0, 0, 0, qRound(0.08 * 255));
}

// The colour is worked out at each paint, so a changed palette needs no extra handling here.
void CatalogHairline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), color(palette()));
}

CatalogFactsGrid::CatalogFactsGrid(QWidget *parent)
    : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(12);
    grid->setAlignment(Qt::AlignLeading | Qt::AlignTop);
}

void CatalogFactsGrid::setFacts(const QList<CatalogBookFacts::Fact> &facts)
{
    // Equal facts keep their cells, so a refresh caused by something else does not throw away text
    // the user has selected.
    if (facts == m_facts && !m_cells.isEmpty())
        return;
    m_facts = facts;
    // Label and value are children of their cell and go with it. The list must be cleared right
    // after, as it would otherwise hold dangling pointers for relayout().
    qDeleteAll(m_cells);
    m_cells.clear();
    const QFont base = font();
    for (const CatalogBookFacts::Fact &fact : facts) {
        auto *cell = new QWidget(this);
        auto *row = new QHBoxLayout(cell);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *label = plainLabel(QString(), cell);
        label->setFont(footnote(base, false));
        label->setForegroundRole(QPalette::PlaceholderText);
        label->setFixedWidth(kLabelWidth);
        // The small font is set before this line because the text is cut to the 80 pixels with
        // that font's metrics. The full text stays reachable in the tooltip, escaped because
        // tooltips also guess whether a text is markup.
        label->setText(label->fontMetrics().elidedText(fact.label, Qt::ElideRight, kLabelWidth));
        label->setToolTip(fact.label.toHtmlEscaped());
        label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        auto *value = new WrappedValueLabel(fact.value, cell);
        value->setObjectName(QStringLiteral("factValue"));
        // Gives the value its meaning for screen readers and is also the key valueLabel() searches
        // by, together with the object name.
        value->setAccessibleName(fact.label);
        value->setFont(footnote(base, true));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        row->addWidget(label, 0, Qt::AlignTop);
        row->addWidget(value, 1, Qt::AlignTop);
        m_cells.append(cell);
    }
    // The wanted count is at least 1, so 0 can never match it. This forces relayout() to place the
    // new cells even if the number of columns stays the same.
    m_shownColumns = 0;
    relayout();
}

void CatalogFactsGrid::setColumns(int fixedColumns, int columnSpacing)
{
    if (fixedColumns == m_fixedColumns && columnSpacing == m_columnSpacing)
        return;
    m_fixedColumns = fixedColumns;
    m_columnSpacing = columnSpacing;
    // A change of spacing alone may leave the count as it was, so the count is reset here too or
    // the new spacing would not be applied.
    m_shownColumns = 0;
    relayout();
}

QLabel *CatalogFactsGrid::valueLabel(const QString &label) const
{
    for (QLabel *value : findChildren<QLabel *>(QStringLiteral("factValue")))
        if (value->accessibleName() == label)
            return value;
    return nullptr;
}

int CatalogFactsGrid::wantedColumns(int width) const
{
    if (m_fixedColumns > 0)
        return m_fixedColumns;
    // n cells need n * 200 plus n - 1 gaps; adding one gap to both sides gives this division. A
    // width of 720 with a gap of 8 gives 728 / 208 = 3 columns, and a width of 150 gives 0, raised
    // to 1.
    return std::max(1, (width + m_columnSpacing) / (kMinimumCellWidth + m_columnSpacing));
}

void CatalogFactsGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Within the same number of columns the stretch factors spread the width, so the cells are
    // moved only when the count changes.
    if (wantedColumns(width()) != m_shownColumns)
        relayout();
}

void CatalogFactsGrid::relayout()
{
    // The cast relies on the constructor, which installs a QGridLayout on this widget.
    auto *grid = static_cast<QGridLayout *>(layout());
    const int columns = wantedColumns(width());
    if (columns == m_shownColumns)
        return;
    m_shownColumns = columns;
    // takeAt() hands over the layout item but not the widget in it, so the cells survive and are
    // added again below.
    while (QLayoutItem *item = grid->takeAt(0))
        delete item;
    // A QGridLayout does not give up columns it once had. Going from three columns to one, the two
    // empty ones would keep their stretch and take a share of the width.
    for (int column = 0; column < grid->columnCount(); ++column) {
        grid->setColumnStretch(column, 0);
        grid->setColumnMinimumWidth(column, 0);
    }
    grid->setHorizontalSpacing(m_columnSpacing);
    for (qsizetype i = 0; i < m_cells.size(); ++i) {
        QWidget *cell = m_cells.at(i);
        cell->setMaximumWidth(m_fixedColumns > 0 ? kMaximumColumnWidth : QWIDGETSIZE_MAX);
        // A minimum above zero replaces the cell's own size hint in the layout, so fixed columns
        // can shrink with a narrow page; 0 brings the hint back.
        cell->setMinimumWidth(m_fixedColumns > 0 ? 10 : 0);
        // Cells fill row by row: with three columns, the cell at index 4 lands in row 1, column 1.
        grid->addWidget(cell, int(i) / columns, int(i) % columns, Qt::AlignTop);
    }
    for (int column = 0; column < columns; ++column)
        grid->setColumnStretch(column, 1);
}

CatalogBookFactsView::CatalogBookFactsView(CatalogStore &store, CatalogWindowContext &context, qint64 bookID,
                                           QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_context(&context)
    , m_bookID(bookID)
{
    setObjectName(QStringLiteral("bookFacts"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new CatalogHairline(this));

    // Heading and disclosure button carry the same title. Both are built here, and refresh() shows
    // one of them depending on the chrome.
    m_heading = plainLabel(QStringLiteral("Details"), this);
    m_heading->setObjectName(QStringLiteral("detailsHeading"));
    m_heading->setFont(CatalogTheme::displayTitle());
    m_heading->setContentsMargins(0, 18, 0, 0);
    column->addWidget(m_heading);
    m_disclosure = disclosureButton(QStringLiteral("Details"), QStringLiteral("detailsDisclosure"), this);
    m_disclosure->setFont(CatalogTheme::displayTitle());
    column->addWidget(m_disclosure);

    m_body = new QWidget(this);
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_detailsGrid = new CatalogFactsGrid(m_body);
    m_detailsGrid->setObjectName(QStringLiteral("detailsGrid"));
    body->addWidget(m_detailsGrid);

    m_fileBlock = new QWidget(m_body);
    m_fileBlock->setObjectName(QStringLiteral("fileInformation"));
    auto *file = new QVBoxLayout(m_fileBlock);
    file->setContentsMargins(0, 0, 0, 0);
    file->setSpacing(0);
    file->addWidget(new CatalogHairline(m_fileBlock));
    m_fileToggle =
        disclosureButton(QStringLiteral("File information"), QStringLiteral("fileInformationToggle"), m_fileBlock);
    m_fileToggle->setContentsMargins(0, 10, 0, 10);
    file->addWidget(m_fileToggle);
    m_fileContent = new QWidget(m_fileBlock);
    auto *content = new QVBoxLayout(m_fileContent);
    content->setContentsMargins(0, 4, 0, 16);
    content->setSpacing(18);
    m_fileGrid = new CatalogFactsGrid(m_fileContent);
    m_fileGrid->setObjectName(QStringLiteral("fileInformationGrid"));
    m_fileGrid->setColumns(0, 8);
    m_fileGrid->setMaximumWidth(720);
    content->addWidget(m_fileGrid);
    m_ratings = new QWidget(m_fileContent);
    m_ratings->setObjectName(QStringLiteral("ratings"));
    new QVBoxLayout(m_ratings);
    m_ratings->layout()->setContentsMargins(0, 0, 0, 0);
    m_ratings->layout()->setSpacing(8);
    content->addWidget(m_ratings);
    file->addWidget(m_fileContent);
    file->addWidget(new CatalogHairline(m_fileBlock));
    body->addWidget(m_fileBlock);
    column->addWidget(m_body);

    connect(m_disclosure, &QToolButton::toggled, this, &CatalogBookFactsView::setDetailsExpanded);
    connect(m_fileToggle, &QToolButton::toggled, this, &CatalogBookFactsView::setFileInfoExpanded);
    // The summary may come from the loaded detail or from the store's lookup, so the view follows
    // several signals. Progress is reported per book, and reports about other books are ignored.
    connect(&store, &CatalogStoreState::bookDetailChanged, this, &CatalogBookFactsView::refresh);
    connect(&store, &CatalogStoreState::booksChanged, this, &CatalogBookFactsView::refresh);
    connect(&store, &CatalogStoreState::seriesBooksChanged, this, &CatalogBookFactsView::refresh);
    connect(&store, &CatalogStoreState::shownProgressChanged, this, [this](qint64 bookID) {
        if (bookID == m_bookID)
            refresh();
    });
    connect(&context, &CatalogWindowContext::compactChromeChanged, this, &CatalogBookFactsView::refresh);
    // Fills or hides the view at once, without waiting for a first signal.
    refresh();
}

void CatalogBookFactsView::setBookID(qint64 bookID)
{
    if (bookID == m_bookID)
        return;
    m_bookID = bookID;
    // Set before refresh(), so one pass shows the new book with the block already closed.
    m_fileInfoExpanded = false;
    refresh();
}

void CatalogBookFactsView::setDetailsExpanded(bool expanded)
{
    // From the first call on the choice holds a value, and the default that depends on the chrome
    // no longer applies.
    m_detailsExpanded = expanded;
    refresh();
}

bool CatalogBookFactsView::detailsOpen() const
{
    // Without a choice the group is open in normal chrome and closed in compact chrome. A context
    // that is gone counts as normal chrome.
    return m_detailsExpanded.value_or(!(m_context && m_context->compactChrome()));
}

void CatalogBookFactsView::setFileInfoExpanded(bool expanded)
{
    m_fileInfoExpanded = expanded;
    refresh();
}

void CatalogBookFactsView::refresh()
{
    // Once the store is destroyed the pointer is null, both results are none and the view hides. A
    // summary therefore implies a live store, which the calls below rely on.
    const std::optional<BookSummary> summary = m_store ? bookPageSummary(*m_store, m_bookID) : std::nullopt;
    const std::optional<BookDetail> detail = m_store ? bookPageDetail(*m_store, m_bookID) : std::nullopt;
    m_detailFacts.clear();
    m_fileInfoFacts.clear();
    if (summary) {
        m_detailFacts = CatalogBookFacts::detailFacts(*summary, m_store->shownProgress(*summary), detail,
                                                      dateTimeFromTimestamp(m_store->clock()->now()));
        m_fileInfoFacts = CatalogBookFacts::fileInfoFacts(*summary, detail);
    }
    const bool manyRatings = summary && summary->ratings.size() >= 2;
    // The child widgets keep their old contents on this path. That does not show, because the next
    // pass with content sets them all before show().
    if (m_detailFacts.isEmpty() && m_fileInfoFacts.isEmpty() && !manyRatings) {
        hide();
        return;
    }

    const bool compact = m_context && m_context->compactChrome();
    m_heading->setVisible(!compact);
    m_disclosure->setVisible(compact);
    setOpen(m_disclosure, detailsOpen());
    // Normal chrome shows the body whatever the user chose, so a closed group has an effect only
    // in compact chrome.
    m_body->setVisible(!compact || detailsOpen());
    static_cast<QVBoxLayout *>(m_body->layout())->setSpacing(compact ? 18 : 16);
    m_body->setContentsMargins(0, 14, 0, 0);

    m_detailsGrid->setColumns(compact ? 0 : 3, compact ? 8 : 28);
    m_detailsGrid->setFacts(m_detailFacts);
    m_detailsGrid->setVisible(!m_detailFacts.isEmpty());

    m_fileBlock->setVisible(!m_fileInfoFacts.isEmpty() || manyRatings);
    setOpen(m_fileToggle, m_fileInfoExpanded);
    m_fileContent->setVisible(m_fileInfoExpanded);
    m_fileGrid->setFacts(m_fileInfoFacts);

    QLayout *ratings = m_ratings->layout();
    // Here the widgets are not reused, so they are deleted along with their items; the layout item
    // does not own its widget.
    while (QLayoutItem *item = ratings->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_ratings->setVisible(manyRatings);
    // True only when there is a summary, so the ratings can be read below without another check.
    if (manyRatings) {
        auto *caption = plainLabel(QStringLiteral("Ratings"), m_ratings);
        caption->setFont(footnote(font(), false));
        caption->setForegroundRole(QPalette::PlaceholderText);
        ratings->addWidget(caption);
        for (const BookRating &rating : summary->ratings) {
            auto *row = new QWidget(m_ratings);
            row->setObjectName(QStringLiteral("ratingRow"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(12);
            auto *stars = plainLabel(CatalogBookFacts::starString(rating.value), row);
            stars->setObjectName(QStringLiteral("ratingStars"));
            CatalogTheme::tintText(stars, QPalette::WindowText, &CatalogTheme::goldText);
            auto *text = plainLabel(CatalogBookFacts::ratingLine(rating), row);
            text->setObjectName(QStringLiteral("ratingLine"));
            text->setForegroundRole(QPalette::PlaceholderText);
            line->addWidget(stars);
            line->addWidget(text);
            line->addStretch(1);
            ratings->addWidget(row);
        }
    }
    show();
}

} // namespace tobrin

/*
 * Builds a fixed header above a vertically scrolling column and keeps the column's width and
 * margins in step with the window. Two inputs drive it: the context's compact signal goes through
 * applyCompact(), and resizes of the scroll area's viewport reach fitColumn() through the event
 * filter.
 */
#include "kit/CatalogPane.h"

#include "kit/CatalogScreenHeader.h"
#include "kit/CatalogTheme.h"
#include "kit/CatalogWindowContext.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tobrin {

CatalogPane::CatalogPane(const QString &title, CatalogWindowContext *context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("catalogPane"));
    setWindowTitle(title);

    m_header = new CatalogScreenHeader(this);
    m_header->setTitle(title);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("paneScrollArea"));
    // Only a frame for what it holds: Tab goes to the pane's controls, not to the frame.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The background shows through the scroll area's own surfaces.
    m_scroll->viewport()->setAutoFillBackground(false);
    // The viewport is watched rather than the pane, because a scroll bar that appears narrows the
    // viewport without resizing the pane.
    m_scroll->viewport()->installEventFilter(this);

    // Created without a parent; the scroll area takes ownership in setWidget() below.
    m_canvas = new QWidget;
    m_canvas->setObjectName(QStringLiteral("paneCanvas"));
    m_canvas->setAutoFillBackground(false);
    m_column = new QWidget(m_canvas);
    m_column->setObjectName(QStringLiteral("paneColumn"));
    m_content = new QVBoxLayout(m_column);
    m_content->setSpacing(spacing);
    m_content->setAlignment(Qt::AlignTop);

    // The column sits at the leading edge; what is left of a wide window stays empty.
    auto *canvasLayout = new QHBoxLayout(m_canvas);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    canvasLayout->setSpacing(0);
    canvasLayout->addWidget(m_column, 0, Qt::AlignTop);
    // The stretch takes the width beyond the column's maximum, which holds the column at the
    // leading edge.
    canvasLayout->addStretch(1);
    m_column->setMaximumWidth(maximumColumnWidth);
    m_column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_scroll->setWidget(m_canvas);
    CatalogTheme::showThrough(m_scroll);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_scroll, 1);

    if (m_context)
        connect(m_context, &CatalogWindowContext::compactChromeChanged, this, &CatalogPane::applyCompact);
    // The signal reports changes only, so the current state is applied once by hand, after the
    // content layout and scroll area it uses exist.
    applyCompact(m_context && m_context->compactChrome());
    CatalogTheme::paintBackground(this);
}

QString CatalogPane::title() const
{
    return m_header->title();
}

void CatalogPane::setSubtitle(const QString &subtitle)
{
    m_header->setSubtitle(subtitle);
}

QString CatalogPane::subtitle() const
{
    return m_header->subtitle();
}

void CatalogPane::addContent(QWidget *widget)
{
    m_content->addWidget(widget);
}

QMargins CatalogPane::paddings(bool compact)
{
    // In the order left, top, right, bottom. At the full 720 width this leaves 656 for the
    // content, or 688 when compact.
    return compact ? QMargins(16, 12, 16, 40) : QMargins(32, 24, 32, 40);
}

void CatalogPane::applyCompact(bool compact)
{
    m_compact = compact;
    m_content->setContentsMargins(paddings(compact));
    fitColumn();
}

bool CatalogPane::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed: it is passed on, so the viewport still handles its own resize.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        fitColumn();
    return QWidget::eventFilter(watched, event);
}

void CatalogPane::fitColumn()
{
    // The column takes the viewport's width up to its maximum, so that its rows stretch to it.
    const int available = m_scroll->viewport()->width();
    // A viewport 500 wide gives a minimum of 500; one 1000 wide gives 720, which equals the
    // maximum and fixes the width. The minimum has to shrink with the viewport too, since there is
    // no horizontal scroll bar to reach a column that is too wide.
    m_column->setMinimumWidth(qMin(available, maximumColumnWidth));
}

} // namespace tobrin

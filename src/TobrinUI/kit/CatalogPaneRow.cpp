/*
 * Lays out one row as optional icon, title and trailing widget, and draws the divider itself along
 * the bottom edge. The constructor settles the contents once; paintEvent then asks dividerStart
 * whether there is a line and where it begins, and that answer rests on the divider flag and on
 * whether an icon label was made.
 */
#include "kit/CatalogPaneRow.h"

#include "kit/CatalogTheme.h"
#include "kit/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tobrin {

CatalogPaneRow::CatalogPaneRow(const QString &title, const QString &systemImage, bool divider, QWidget *trailing,
                               QWidget *parent)
    : QWidget(parent)
    , m_trailing(trailing)
    , m_divider(divider)
{
    setObjectName(QStringLiteral("paneRow"));
    setAccessibleName(title);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 11, 14, 11);
    layout->setSpacing(12);

    // Without a symbol m_icon stays null, which dividerStart reads as "no icon slot".
    if (!systemImage.isEmpty()) {
        m_icon = new QLabel(this);
        m_icon->setObjectName(QStringLiteral("paneRowIcon"));
        m_icon->setFixedWidth(iconSlotWidth);
        m_icon->setAlignment(Qt::AlignCenter);
        SymbolIcons::show(m_icon, systemImage, fontMetrics().height(), &CatalogTheme::secondaryText);
        layout->addWidget(m_icon);
    }

    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("paneRowTitle"));
    m_title->setTextFormat(Qt::PlainText);
    layout->addWidget(m_title);
    layout->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (m_trailing)
        layout->addWidget(m_trailing);
}

std::optional<int> CatalogPaneRow::dividerStart() const
{
    if (!m_divider)
        return std::nullopt;
    // Left margin, icon slot and layout spacing: 14 + 22 + 12 = 48. These repeat the constructor's
    // numbers, so change both together.
    return m_icon ? 14 + iconSlotWidth + 12 : 14;
}

void CatalogPaneRow::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    const std::optional<int> start = dividerStart();
    if (!start)
        return;
    QPainter painter(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.12f);
    painter.setPen(QPen(line, 1.0));
    // The centre of the last pixel row: 39.5 for a height of 40.
    const qreal y = height() - 0.5;
    painter.drawLine(QPointF(*start, y), QPointF(width(), y));
}

} // namespace tobrin

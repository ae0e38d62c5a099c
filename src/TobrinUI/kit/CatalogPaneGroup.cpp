/*
 * Stacks an optional heading, a rounded box of rows and an optional footer. The group owns the
 * layout and the captions, while the box paints only the background and border behind the rows, in
 * colours taken from its palette when it paints.
 */
#include "kit/CatalogPaneGroup.h"

#include "kit/CatalogTheme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tobrin {

namespace {

// Makes the small, dimmed text shared by heading and footer, at 85% of the label's font size: 10
// points become 8.5.
QLabel *caption(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setContentsMargins(4, 0, 4, 0);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

} // namespace

CatalogPaneGroup::CatalogPaneGroup(const QString &title, const QString &footer, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("paneGroup"));
    setAccessibleName(title);

    // Only the visible heading is in capitals; the accessible name above keeps the title as given.
    m_heading = caption(title.toUpper(), QStringLiteral("paneGroupHeading"), this);
    QFont headingFont = m_heading->font();
    headingFont.setWeight(QFont::DemiBold);
    m_heading->setFont(headingFont);
    // An untitled group (a section of a settings form) has no heading line at all.
    m_heading->setVisible(!title.isEmpty());

    m_box = new CatalogPaneGroupBox(this);
    m_rows = new QVBoxLayout(m_box);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_heading);
    layout->addWidget(m_box);
    // Comes last because setFooter() appends to the group's layout, which must exist and already
    // hold the box.
    setFooter(footer);
}

void CatalogPaneGroup::addRow(QWidget *row)
{
    // The layout belongs to the box, so the row becomes the box's child and is painted over its
    // background.
    m_rows->addWidget(row);
}

void CatalogPaneGroup::setFooter(const QString &footer)
{
    if (footer.isEmpty()) {
        // Deleting the label also takes it out of the layout, so no gap is left; the null pointer
        // makes the next footer build a new one.
        delete m_footer;
        m_footer = nullptr;
        return;
    }
    if (!m_footer) {
        m_footer = caption(footer, QStringLiteral("paneGroupFooter"), this);
        m_footer->setWordWrap(true);
        layout()->addWidget(m_footer);
    }
    m_footer->setText(footer);
}

CatalogPaneGroupBox::CatalogPaneGroupBox(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("paneGroupBox"));
}

void CatalogPaneGroupBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int radius = CatalogPaneGroup::cornerRadius;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, CatalogTheme::surface(palette()));
    // The border stays inside the shape: its 1-wide line runs half a unit in from the edge.
    QPainterPath border;
    // In a box 100 wide the line's centre runs from 0.5 to 99.5, so the stroke covers 0 to 1 and
    // 99 to 100. The radius shrinks by the same half unit to keep the curves concentric.
    border.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.setPen(QPen(CatalogTheme::groupHairline(palette()), 1.0));
    painter.drawPath(border);
}

} // namespace tobrin

/*
 * Builds a screen's heading from nested layouts: an outer column holds a row, and the row holds
 * the title and subtitle stack beside the tools. The setters only fill or hide what the
 * constructor made, except that a leading widget is inserted into the outer column above that row.
 */
#include "kit/CatalogScreenHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tobrin {

CatalogScreenHeader::CatalogScreenHeader(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("catalogScreenHeader"));

    // A collection's title is the server's text, as long as it likes: shortened with "…" where
    // the screen is narrower, never widening the screen or squeezing the sidebar.
    m_title = new CatalogElidedLabel(this);
    m_title->setObjectName(QStringLiteral("screenTitle"));
    m_title->setElideMode(Qt::ElideRight);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);

    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("screenSubtitle"));
    // Keeps markup in the text from being interpreted.
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    m_subtitle->hide();

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);

    m_tools = new QHBoxLayout;
    m_tools->setSpacing(6);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(leadingInset, 0, 0, 0);
    // The stretch gives spare width to the texts, which keeps the tools at the trailing edge.
    row->addLayout(texts, 1);
    row->addLayout(m_tools);

    auto *column = new QVBoxLayout(this);
    // The column's 12 and the row's 4 put the title at 16, while a leading widget, outside the
    // row, starts at 12.
    column->setContentsMargins(16 - leadingInset, 10, 16, 8);
    column->setSpacing(4);
    column->addLayout(row);
}

QString CatalogScreenHeader::title() const
{
    // The whole title, even while the label shows it shortened.
    return m_title->fullText();
}

void CatalogScreenHeader::setTitle(const QString &title)
{
    m_title->setFullText(title);
}

QString CatalogScreenHeader::subtitle() const
{
    return m_subtitle->text();
}

void CatalogScreenHeader::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    m_subtitle->setAccessibleName(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void CatalogScreenHeader::setLeadingWidget(QWidget *widget)
{
    // m_leading is a QPointer, so it is null if the widget was already destroyed elsewhere, and
    // deleting null does nothing.
    delete m_leading;
    m_leading = widget;
    if (widget) {
        // The cast relies on the constructor having installed a QVBoxLayout on this widget.
        auto *column = static_cast<QVBoxLayout *>(layout());
        column->insertWidget(0, widget);
    }
}

void CatalogScreenHeader::addToolWidget(QWidget *widget)
{
    m_tools->addWidget(widget);
}

} // namespace tobrin

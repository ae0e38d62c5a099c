#include "book/CatalogBookProgressView.h"

#include "book/CatalogBookTexts.h"
#include "kit/CatalogTheme.h"
#include "kit/Formats.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tobrin {

namespace {

constexpr int kBarSteps = 1000;

// A wrapped sentence that is never wider than its maximum width, and says so when a layout asks
// how tall it is for a wider column: laid out for the column's width it would claim too few
// lines, and the column would squeeze its other blocks (the book's title) to make room.
class CappedWrapLabel : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override { return QLabel::heightForWidth(std::min(width, maximumWidth())); }
};

// The read part in the accent, put into the colours it paints with each time: the rest of its
// colours are the appearance's as they are then.
class AccentProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        option.palette.setColor(QPalette::Highlight, CatalogTheme::accent());
        painter.drawControl(QStyle::CE_ProgressBar, option);
    }
};

} // namespace

CatalogBookProgressView::CatalogBookProgressView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("readingProgress"));
    setMaximumWidth(kMaximumWidth);

    m_bar = new AccentProgressBar(this);
    m_bar->setObjectName(QStringLiteral("readingProgressBar"));
    m_bar->setRange(0, kBarSteps);
    m_bar->setTextVisible(false);
    m_bar->setMaximumHeight(6);

    m_page = new QLabel(this);
    m_page->setObjectName(QStringLiteral("readingProgressPage"));
    m_percent = new QLabel(this);
    m_percent->setObjectName(QStringLiteral("readingProgressPercent"));
    for (QLabel *label : {m_page, m_percent}) {
        label->setTextFormat(Qt::PlainText);
        label->setFont(CatalogTheme::mono());
        label->setForegroundRole(QPalette::PlaceholderText);
    }

    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(m_page);
    line->addStretch(1);
    line->addWidget(m_percent);
    m_syncBlock = new CappedWrapLabel(this);
    m_syncBlock->setMaximumWidth(kMaximumWidth);
    m_syncBlock->setObjectName(QStringLiteral("readingProgressSyncBlock"));
    m_syncBlock->setTextFormat(Qt::PlainText);
    m_syncBlock->setWordWrap(true);
    m_syncBlock->setForegroundRole(QPalette::PlaceholderText);
    m_syncBlock->hide();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(m_bar);
    column->addLayout(line);
    column->addWidget(m_syncBlock);
}

void CatalogBookProgressView::setSyncBlock(const std::optional<QString> &message)
{
    m_syncBlock->setText(message.value_or(QString()));
    m_syncBlock->setAccessibleName(message.value_or(QString()));
    m_syncBlock->setVisible(message.has_value());
}

void CatalogBookProgressView::setProgress(std::optional<double> progress, std::optional<qint64> pageCount)
{
    // Nothing known is shown as nothing: an empty bar and "Page 1" would claim a position.
    m_bar->setVisible(progress.has_value());
    m_page->setVisible(progress.has_value());
    m_percent->setVisible(progress.has_value());
    if (!progress) {
        m_page->clear();
        m_percent->clear();
        m_bar->setAccessibleDescription(QString());
        return;
    }
    // The bar stops at its ends; the texts tell the real value (150% stays 150%).
    const double steps = std::isfinite(*progress) ? std::clamp(*progress / 100.0, 0.0, 1.0) * kBarSteps : 0;
    m_bar->setValue(int(std::lround(steps)));
    m_page->setText(CatalogBookTexts::pageText(*progress, pageCount));
    m_percent->setText(Formats::percent(*progress / 100.0));
    const QString accessible = m_page->text() + QStringLiteral(", ") + m_percent->text();
    m_bar->setAccessibleName(QStringLiteral("Reading progress"));
    m_bar->setAccessibleDescription(accessible);
}

} // namespace tobrin

#include "ReaderChromeBar.h"

#include "ReaderToolbarFader.h"
#include "ReaderTrailingToolbar.h"
#include "kit/ApplicationAppearance.h"

#include <QFontMetrics>
#include <QLabel>
#include <QResizeEvent>

#include <algorithm>

namespace tobrin {

namespace {
constexpr int horizontalMargin = 12;
constexpr int verticalMargin = 6;
constexpr int titleGap = 16;
} // namespace

// A one-line plain-text label that shows its text elided in the middle when it does not fit;
// the whole text stays its accessible name.
class ReaderChromeBar::TitleLabel : public QLabel {
public:
    explicit TitleLabel(QWidget *parent)
        : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setWordWrap(false);
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        setFont(bold);
    }

    const QString &fullText() const { return m_fullText; }
    void setFullText(const QString &text)
    {
        m_fullText = text;
        setAccessibleName(text);
        updateGeometry();
        elide();
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(m_fullText) + 4, metrics.height());
    }
    QSize minimumSizeHint() const override { return QSize(0, QFontMetrics(font()).height()); }
    // Measured the way sizeHint() measures: elidedText() weighs the text by its unrounded
    // width and would cut a title that was given exactly the room it asked for.
    void elide()
    {
        const QFontMetrics metrics(font());
        const int room = std::max(0, width() - 4);
        setText(metrics.horizontalAdvance(m_fullText) <= room ? m_fullText
                                                              : metrics.elidedText(m_fullText, Qt::ElideMiddle, room));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    QString m_fullText;
};

ReaderChromeBar::ReaderChromeBar(QWidget *parent)
    : QWidget(parent)
    , m_title(new TitleLabel(this))
    , m_trailing(new ReaderTrailingToolbar(this))
{
    setObjectName(QStringLiteral("readerChromeBar"));
    m_title->setObjectName(QStringLiteral("readerChromeTitle"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAutoFillBackground(true);
}

void ReaderChromeBar::setFader(ReaderToolbarFader *fader)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_fader = fader;
    if (!fader)
        return;
    m_connections << connect(fader, &ReaderChrome::titleChanged, this, &ReaderChromeBar::setTitle)
                  << connect(fader, &ReaderToolbarFader::chromeVisibleChanged, m_trailing,
                             &ReaderTrailingToolbar::setShown)
                  << connect(fader, &ReaderChrome::pageIsDarkChanged, this, &ReaderChromeBar::applyPageAppearance);
    setTitle(fader->title());
    m_trailing->setShown(fader->chromeVisible(), false);
    applyPageAppearance(fader->pageIsDark());
}

QString ReaderChromeBar::title() const
{
    return m_title->fullText();
}

void ReaderChromeBar::setTitle(const QString &title)
{
    m_title->setFullText(title);
    layoutChildren();
}

QLabel *ReaderChromeBar::titleLabel() const
{
    return m_title;
}

QSize ReaderChromeBar::sizeHint() const
{
    const QSize trailing = m_trailing->sizeHint();
    const QSize title = m_title->sizeHint();
    return QSize(title.width() + 2 * (trailing.width() + titleGap + horizontalMargin),
                 std::max(trailing.height(), title.height()) + 2 * verticalMargin);
}

QSize ReaderChromeBar::minimumSizeHint() const
{
    const QSize trailing = m_trailing->minimumSizeHint();
    return QSize(trailing.width() + 2 * horizontalMargin,
                 std::max(trailing.height(), m_title->minimumSizeHint().height()) + 2 * verticalMargin);
}

bool ReaderChromeBar::event(QEvent *event)
{
    // The trailing group asks for room when the readers add buttons to it.
    if (event->type() == QEvent::LayoutRequest) {
        layoutChildren();
        updateGeometry();
    }
    return QWidget::event(event);
}

void ReaderChromeBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void ReaderChromeBar::layoutChildren()
{
    const QSize trailing = m_trailing->sizeHint();
    const int trailingWidth = std::min(trailing.width(), std::max(0, width() - 2 * horizontalMargin));
    m_trailing->setGeometry(width() - horizontalMargin - trailingWidth, (height() - trailing.height()) / 2,
                            trailingWidth, trailing.height());
    // The title is centred on the whole bar when it fits there clear of the trailing group on
    // both sides; a title too long for that takes all the room left of the group (centred in
    // it) before it is shortened.
    const int reserved = trailingWidth + titleGap + horizontalMargin;
    const int wanted = m_title->sizeHint().width();
    const int titleHeight = m_title->sizeHint().height();
    int titleWidth = wanted;
    int left = (width() - wanted) / 2;
    if (wanted > width() - 2 * reserved) {
        const int room = std::max(0, width() - reserved - horizontalMargin);
        titleWidth = std::min(wanted, room);
        left = horizontalMargin + (room - titleWidth) / 2;
    }
    m_title->setGeometry(left, (height() - titleHeight) / 2, titleWidth, titleHeight);
}

void ReaderChromeBar::applyPageAppearance(bool dark)
{
    ApplicationAppearance::keepPalette(this, ReaderToolbarFader::pagePalette(dark));
}

} // namespace tobrin

/*
 * Keeps the full text apart from the text QLabel shows, which may hold extra zero-width spaces
 * inside words too wide for a line. Setting the text, a resize and a font change each lead to
 * rebreak(), which runs brokenFor() on the present width. heightForWidth() runs the same
 * brokenFor() on a width that a layout only proposes, so the height it reports fits the text to be
 * shown there.
 */
#include "kit/CatalogWrappingLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextOption>

#include <cmath>

namespace tobrin {

namespace {

// Allows a line break and shows nothing.
constexpr QChar breakOpportunity(0x200B);

} // namespace

CatalogWrappingLabel::CatalogWrappingLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

void CatalogWrappingLabel::setFullText(const QString &text)
{
    m_fullText = text;
    // The unbroken text goes here, so the inserted zero-width spaces stay out of the accessible
    // name.
    setAccessibleName(text);
    rebreak();
    updateGeometry();
}

QSize CatalogWrappingLabel::minimumSizeHint() const
{
    // Room for two wide letters is enough as a floor, since brokenFor() splits longer words;
    // QLabel's own minimum width would follow the text it shows.
    const QMargins margins = contentsMargins();
    const int least =
        fontMetrics().horizontalAdvance(QStringLiteral("WW")) + margins.left() + margins.right() + 2 * margin();
    return QSize(least, QLabel::minimumSizeHint().height());
}

int CatalogWrappingLabel::heightForWidth(int width) const
{
    const QString broken = brokenFor(textWidth(width));
    // QLabel can answer only for the text it holds now. When the proposed width calls for other
    // breaks, a separate document measures that text, and this const method leaves the label
    // unchanged.
    if (broken == text())
        return QLabel::heightForWidth(width);
    // As the label lays its text out, for the text it will show at that width.
    QTextDocument document;
    // The document's default margin would narrow the lines and add height; the label's own margins
    // are added at the end instead.
    document.setDocumentMargin(0);
    document.setDefaultFont(font());
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setPlainText(broken);
    document.setTextWidth(textWidth(width));
    const QMargins margins = contentsMargins();
    return static_cast<int>(std::ceil(document.size().height())) + margins.top() + margins.bottom() + 2 * margin();
}

void CatalogWrappingLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    rebreak();
}

void CatalogWrappingLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        rebreak();
}

int CatalogWrappingLabel::textWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // A negative indent() is QLabel's "not set" value and counts as 0 here.
    return width - margins.left() - margins.right() - 2 * margin() - std::max(indent(), 0);
}

QString CatalogWrappingLabel::brokenFor(int width) const
{
    if (width <= 0)
        return m_fullText;
    const QFontMetrics metrics(font());
    QString broken;
    broken.reserve(m_fullText.size());
    qsizetype wordStart = 0;
    const auto addWord = [&](qsizetype end) {
        const QString word = m_fullText.mid(wordStart, end - wordStart);
        if (metrics.horizontalAdvance(word) <= width) {
            broken += word;
            return;
        }
        // Whole characters (a letter and its marks stay together) as long as a line holds them.
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, word);
        qsizetype lineStart = 0;
        qsizetype lastFit = 0;
        for (qsizetype at = characters.toNextBoundary(); at != -1; at = characters.toNextBoundary()) {
            // With letters 10 wide and a width of 25, "abcde" becomes "ab", "cd" and "e" with a
            // break between them: the third letter makes 30, so the piece ends at lastFit.
            // Requiring lastFit > lineStart gives a character wider than the line a piece of its
            // own, never an empty piece.
            if (lastFit > lineStart && metrics.horizontalAdvance(word.mid(lineStart, at - lineStart)) > width) {
                broken += word.mid(lineStart, lastFit - lineStart);
                broken += breakOpportunity;
                lineStart = lastFit;
            }
            lastFit = at;
        }
        broken += word.mid(lineStart);
    };
    for (qsizetype i = 0; i < m_fullText.size(); ++i) {
        if (m_fullText.at(i).isSpace()) {
            addWord(i);
            // Spaces are copied unmeasured, and two in a row just add an empty word between them.
            broken += m_fullText.at(i);
            wordStart = i + 1;
        }
    }
    addWord(m_fullText.size());
    return broken;
}

void CatalogWrappingLabel::rebreak()
{
    const QString broken = brokenFor(textWidth(width()));
    // setText() can make the layout resize the label, which leads back here; skipping an unchanged
    // text lets that come to rest.
    if (broken != text())
        setText(broken);
}

} // namespace tobrin

#include "book/CatalogBookIdentityView.h"

#include "book/CatalogBookFacts.h"
#include "book/CatalogBookTexts.h"
#include "kit/CatalogTheme.h"
#include "kit/CatalogWrappingLabel.h"
#include "kit/FlowLayout.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tobrin {

namespace {

// A link-like button: no button chrome, its text at the leading edge in the button text colour
// of its palette, a pointing hand, reachable by Tab. Painted here rather than through a style
// sheet, which would fix its colours at the appearance it was made in.
class LinkButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(text()) + 4, metrics.height() + 2);
    }
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect area = rect().adjusted(1, 1, -1, -1);
        style()->drawItemText(&painter, area, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(),
                              isEnabled(), fontMetrics().elidedText(text(), Qt::ElideRight, area.width()),
                              QPalette::ButtonText);
        // The ring every control shows, readable on either appearance's background (the
        // palette's highlight is too dark for a dark page).
        if (CatalogTheme::showsFocus(this))
            CatalogTheme::paintFocusRing(painter, QRectF(rect()), 3, palette());
    }
};

QPushButton *linkButton(const QString &objectName, QWidget *parent)
{
    auto *button = new LinkButton(parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    // A name wider than the column gets the column and ends in "…" (a push button would keep
    // its whole width and be cut mid-letter by what holds it).
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return button;
}

// Selectable, and wrapped within the page however long a word of it is.
CatalogWrappingLabel *textLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new CatalogWrappingLabel(parent);
    label->setObjectName(objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

CatalogBookIdentityView::CatalogBookIdentityView(CatalogStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
{
    setObjectName(QStringLiteral("bookIdentity"));

    m_series = linkButton(QStringLiteral("seriesLine"), this);
    QFont seriesFont = CatalogTheme::mono();
    seriesFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    m_series->setFont(seriesFont);
    CatalogTheme::tintText(m_series, QPalette::ButtonText, &CatalogTheme::secondaryText);
    connect(m_series, &QPushButton::clicked, this, [this] {
        if (!m_store || !m_summary || !m_summary->seriesName)
            return;
        const QString name = *m_summary->seriesName;
        startDetached(m_store->navigateToRelated(CatalogSection::series, name, CatalogScope::series(name)));
    });

    m_title = textLabel(QStringLiteral("bookTitle"), this);
    QFont titleFont = CatalogTheme::display();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    m_title->setFont(titleFont);

    m_subtitle = textLabel(QStringLiteral("bookSubtitle"), this);
    QFont subtitleFont = font();
    subtitleFont.setPointSizeF(subtitleFont.pointSizeF() * 1.25);
    m_subtitle->setFont(subtitleFont);
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);

    m_authors = new QWidget(this);
    m_authors->setObjectName(QStringLiteral("authorsRow"));
    m_authorsLayout = new FlowLayout(4, m_authors);
    m_authorsLayout->setContentsMargins(0, 0, 0, 0);

    m_rating = new QWidget(this);
    m_rating->setObjectName(QStringLiteral("headlineRating"));
    m_stars = new QLabel(m_rating);
    m_stars->setObjectName(QStringLiteral("headlineStars"));
    m_stars->setTextFormat(Qt::PlainText);
    CatalogTheme::tintText(m_stars, QPalette::WindowText, &CatalogTheme::goldText);
    // Wrapped: the line names the server's rating source, and a line wider than the copy column
    // would make the column's layout ask every block's height at that width rather than at the
    // column's, short-changing a wrapped title.
    m_ratingLine = new CatalogWrappingLabel(m_rating);
    m_ratingLine->setObjectName(QStringLiteral("headlineRatingLine"));
    m_ratingLine->setForegroundRole(QPalette::PlaceholderText);
    auto *ratingLayout = new QHBoxLayout(m_rating);
    ratingLayout->setContentsMargins(0, 0, 0, 0);
    ratingLayout->setSpacing(8);
    ratingLayout->addWidget(m_stars, 0, Qt::AlignTop);
    ratingLayout->addWidget(m_ratingLine, 1);
    m_rating->hide();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(m_series, 0, Qt::AlignLeft);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    column->addWidget(m_authors);
    column->addWidget(m_rating);
}

QList<QPushButton *> CatalogBookIdentityView::authorButtons() const
{
    return m_authors->findChildren<QPushButton *>(QStringLiteral("authorButton"));
}

void CatalogBookIdentityView::setBook(const BookSummary &summary, const std::optional<BookDetail> &detail)
{
    const std::optional<QString> subtitle = detail ? detail->subtitle : std::nullopt;
    if (m_summary == summary && m_subtitleText == subtitle)
        return;
    const bool authorsChanged = !m_summary || m_summary->authors != summary.authors;
    m_summary = summary;
    m_subtitleText = subtitle;

    m_series->setVisible(summary.seriesName.has_value());
    if (summary.seriesName) {
        const QString label = CatalogBookTexts::seriesLabel(*summary.seriesName, summary.seriesNumber).toUpper();
        // A button's text treats "&" as a mnemonic; the series name is the server's text.
        m_series->setText(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")));
        m_series->setAccessibleName(label);
    }
    m_title->setFullText(summary.title);
    // An empty subtitle is no subtitle; one of white space still is one.
    m_subtitle->setVisible(subtitle.has_value() && !subtitle->isEmpty());
    m_subtitle->setFullText(subtitle.value_or(QString()));
    if (authorsChanged)
        rebuildAuthors(summary.authors);
    m_authors->setVisible(!summary.authors.isEmpty());

    const std::optional<BookRating> headline = CatalogBookFacts::headlineRating(summary.ratings);
    m_rating->setVisible(headline.has_value());
    if (headline) {
        m_stars->setText(CatalogBookFacts::starString(headline->value));
        m_ratingLine->setFullText(CatalogBookFacts::ratingLine(*headline));
        m_rating->setAccessibleName(m_stars->text() + QLatin1Char(' ') + m_ratingLine->fullText());
    }
}

void CatalogBookIdentityView::rebuildAuthors(const QStringList &authors)
{
    while (QLayoutItem *item = m_authorsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < authors.size(); ++i) {
        const QString name = authors[i];
        auto *item = new QWidget(m_authors);
        auto *itemLayout = new QHBoxLayout(item);
        itemLayout->setContentsMargins(0, 0, 0, 0);
        itemLayout->setSpacing(4);
        QPushButton *button = linkButton(QStringLiteral("authorButton"), item);
        button->setText(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        button->setAccessibleName(name);
        QFont nameFont = button->font();
        nameFont.setWeight(QFont::Medium);
        button->setFont(nameFont);
        connect(button, &QPushButton::clicked, this, [this, name] {
            if (m_store)
                startDetached(m_store->navigateToRelated(CatalogSection::authors, name, CatalogScope::author(name)));
        });
        itemLayout->addWidget(button);
        if (i + 1 < authors.size()) {
            auto *separator = new QLabel(QStringLiteral("·"), item);
            separator->setObjectName(QStringLiteral("authorSeparator"));
            separator->setForegroundRole(QPalette::PlaceholderText);
            itemLayout->addWidget(separator);
        }
        m_authorsLayout->addWidget(item);
    }
}

} // namespace tobrin

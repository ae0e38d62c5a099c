#pragma once

#include "kit/CatalogWrappingLabel.h"
#include "model/BookDetail.h"
#include "model/BookSummary.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLayout;
class QPushButton;

namespace tobrin {

class CatalogStore;

// The head of the book page's hero copy, top to bottom: the series line (a link to the
// series), the title, the subtitle, the authors (each a link to the author's books, wrapping
// onto further lines) and the headline rating. A row without data is left out. Texts are
// plain; title and subtitle can be selected.
class CatalogBookIdentityView : public QWidget {
    Q_OBJECT

public:
    explicit CatalogBookIdentityView(CatalogStore &store, QWidget *parent = nullptr);

    // `detail` is this book's detail, when the page holds it: only it gives a subtitle.
    void setBook(const BookSummary &summary, const std::optional<BookDetail> &detail);

    QPushButton *seriesButton() const { return m_series; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QWidget *authorsRow() const { return m_authors; }
    QList<QPushButton *> authorButtons() const;
    QWidget *ratingRow() const { return m_rating; }

private:
    void rebuildAuthors(const QStringList &authors);

    QPointer<CatalogStore> m_store;
    std::optional<BookSummary> m_summary;
    std::optional<QString> m_subtitleText;
    QPushButton *m_series = nullptr;
    CatalogWrappingLabel *m_title = nullptr;
    CatalogWrappingLabel *m_subtitle = nullptr;
    QWidget *m_authors = nullptr;
    QLayout *m_authorsLayout = nullptr;
    QWidget *m_rating = nullptr;
    QLabel *m_stars = nullptr;
    CatalogWrappingLabel *m_ratingLine = nullptr;
};

} // namespace tobrin

#pragma once

#include "browse/CatalogBookCell.h"

// The page tells this view of a change of its book through setBookID(); the view follows the
// store's detail and summary and the window's compact chrome itself.

#include "model/BookSummary.h"
#include "model/CatalogScope.h"
#include "model/CatalogSection.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <optional>
#include <vector>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tobrin {

class CatalogCoverImages;
class CatalogStore;
class CatalogWindowContext;

// One row of related books on a book page: "series", "author" or "genre".
struct CatalogBookRailData {
    QString id;
    QString title;
    CatalogSection section = CatalogSection::allBooks;
    CatalogScope scope = CatalogScope::all();
    std::vector<BookSummary> books;
    // Why the server did not give the rail: its books are then this computer's kept rows.
    std::optional<QString> failure;
};

// One book of a rail: its cover, its title in up to two lines and one meta line. A click opens
// the book's page. The cover is asked for once painted, and again after the store reloads covers.
class CatalogBookRailEntry : public QAbstractButton {
    Q_OBJECT

public:
    CatalogBookRailEntry(CatalogStore &store, CatalogCoverImages &images, const BookSummary &book, const QString &meta,
                         bool compact, QWidget *parent = nullptr);
    const BookSummary &book() const { return m_book; }
    QString meta() const;
    QSize coverSize() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<CatalogStore> m_store;
    BookSummary m_book;
    QWidget *m_cover = nullptr;
    QLabel *m_meta = nullptr;
    CatalogCellCoverRequest m_coverRequest;
};

class CatalogFailureLine;

// A titled, horizontally scrolling row of rail entries with "See All"; below it, when the server
// did not give the rail, why, with Try Again.
class CatalogBookRail : public QWidget {
    Q_OBJECT

public:
    CatalogBookRail(CatalogStore &store, CatalogCoverImages &images, const CatalogBookRailData &rail, bool compact,
                    QWidget *parent = nullptr);
    const CatalogBookRailData &rail() const { return m_rail; }
    std::vector<CatalogBookRailEntry *> entries() const;
    CatalogFailureLine *failureLine() const { return m_failureLine; }

    // The line under a cover: "Book 3" in the series rail, the publication year in the author
    // rail, the authors otherwise; one space when there is nothing, so every entry is as tall.
    static QString railMeta(const QString &railID, const BookSummary &book);

Q_SIGNALS:
    // The user asks again for a rail the server did not give.
    void tryAgain();

private:
    QPointer<CatalogStore> m_store;
    CatalogBookRailData m_rail;
    CatalogFailureLine *m_failureLine = nullptr;
};

// The related-book rails below a book page: the rest of its series, more by its first author
// and more in its first genre, each book shown at most once on the page and never the page's
// own. Loaded once per book; a load for a book the page has since left writes nothing. The
// view hides itself while it has no rail.
class CatalogBookRailsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSeriesLimit = 20;
    static constexpr int kAuthorLimit = 16;
    static constexpr int kGenreLimit = 16;

    CatalogBookRailsView(CatalogStore &store, CatalogWindowContext &context, qint64 bookID, QWidget *parent = nullptr);
    ~CatalogBookRailsView() override;

    // Another book on the same page: its rails load; the rails shown stay until they arrive.
    void setBookID(qint64 bookID);
    qint64 bookID() const { return m_bookID; }

    const std::vector<CatalogBookRailData> &rails() const { return m_rails; }
    std::vector<CatalogBookRail *> railWidgets() const;
    // Loads started so far (one per book id, and one more each time a rail the server did not
    // give is asked for again: after its pause, with the server's return, or at Try Again).
    int loadCount() const { return m_loadCount; }

    // The rails of `candidates` with the book `ownID` and every book an earlier rail holds (or
    // the same rail already listed) taken out; rails left empty are dropped.
    static std::vector<CatalogBookRailData> distinctRails(qint64 ownID, std::vector<CatalogBookRailData> candidates);

Q_SIGNALS:
    // A load ended and its rails were set.
    void railsChanged();

private:
    void startLoadIfReady();
    // Loads the rails of the book again (a rail the server did not give), unless a load runs.
    void loadAgain();
    void setRails(std::vector<CatalogBookRailData> rails);
    void rebuild();
    static QCoro::Task<void> load(QPointer<CatalogBookRailsView> self, QPointer<CatalogStore> store, BookSummary book,
                                  quint64 run);

    QPointer<CatalogStore> m_store;
    QPointer<CatalogWindowContext> m_context;
    CatalogCoverImages *m_images = nullptr;
    qint64 m_bookID;
    std::optional<qint64> m_loadedBookID;
    quint64 m_run = 0;
    int m_loadCount = 0;
    bool m_askAgainWithServer = false;
    bool m_loading = false;
    // A rail of the last load was not the server's answer (shown from the kept rows, or dropped
    // for having none).
    bool m_failed = false;
    std::vector<CatalogBookRailData> m_rails;
    QVBoxLayout *m_column = nullptr;
};

} // namespace tobrin

#pragma once

#include "model/BookDetail.h"
#include "model/BookSummary.h"

#include <QCoroTask>
#include <QPointer>
#include <QScrollArea>
#include <QSet>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace tobrin {

class CatalogBookFactsView;
class CatalogBookHero;
class CatalogBookHeroWash;
class CatalogFailureLine;
class CatalogBookProgressPrompt;
class CatalogBookRailsView;
class CatalogBookSynopsisView;
class CatalogContentUnavailable;
class CatalogCoverImages;
class CatalogStore;
class CatalogWindowContext;

// The page of one book in the catalogue window's detail column. It shows the book from the
// store's summary at once and its detail once loaded (never the detail of another book),
// "Loading book…" while the book is unknown and its first load has not ended (or while the
// store loads a detail), and "Book unavailable" after that.
//
// A detail the store could not load is said here, with the failure's own text and "Try Again"
// (which runs the page's load once more): in the "Book unavailable" state when the page has
// nothing to show, else as a quiet line under the book's actions.
//
// Each book shown starts one load: its detail, then its series' books, then (with progress
// sync on) its progress check. A load whose page has since moved to another book, or is gone,
// stops after the detail.
//
// The window title is the book's title once the hero has scrolled more than 80 px out of view,
// until it is back within 56 px; otherwise a zero-width space.
class CatalogBookDetailView : public QScrollArea {
    Q_OBJECT

public:
    enum class Content { loading, book, unavailable };

    static constexpr int kMaximumWidth = 1080;

    CatalogBookDetailView(CatalogStore &store, CatalogWindowContext &context, qint64 bookID, QWidget *parent = nullptr);
    ~CatalogBookDetailView() override;

    qint64 bookID() const { return m_bookID; }
    // Shows another book on the same page: the hero snaps, the title hides, the expanded
    // states close (the details' choice stays), and the new book loads.
    void setBookID(qint64 bookID);
    // The page is shown again after another page above it went: its detail (dropped when the
    // other book was opened) loads afresh, with its series and its progress check.
    void uncovered() { startLoad(); }

    // The store's detail when it is this book's.
    std::optional<BookDetail> detail() const;
    // Why the store could not load this book's detail, when it says so.
    std::optional<QString> detailFailure() const;
    // The detail's summary, else the store's listed summary, else none.
    std::optional<BookSummary> summary() const;
    Content content() const { return m_content; }

    // The page's own state.
    bool showChromeTitle() const { return m_showChromeTitle; }
    int heroBlockHeight() const { return m_heroBlockHeight; }
    const QSet<qint64> &settledDetailIDs() const { return m_settledDetailIDs; }
    // The details group's open state: set when the first book loads (open unless compact)
    // and kept from then on, across books and widths, unless the user changes it.
    bool detailsExpanded() const;

    CatalogBookHero *hero() const { return m_hero; }
    CatalogBookHeroWash *wash() const { return m_wash; }
    CatalogContentUnavailable *unavailableView() const { return m_unavailable; }
    CatalogFailureLine *loadFailure() const { return m_loadFailure; }
    QWidget *loadingView() const { return m_loading; }
    QWidget *bookPage() const { return m_page; }
    CatalogBookSynopsisView *synopsis() const { return m_synopsis; }
    CatalogBookFactsView *facts() const { return m_facts; }
    CatalogBookRailsView *rails() const { return m_rails; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QCoro::Task<void> runLoad(QPointer<CatalogBookDetailView> view, QPointer<CatalogStore> store, qint64 bookID,
                                     quint64 run);
    void startLoad();
    void updateContent();
    void updateWash();
    void heroTopMoved(double y);
    void setShowChromeTitle(bool shown);
    void applyChromeTitle();
    void applyCompactChrome();
    bool current(qint64 bookID, quint64 run) const { return bookID == m_bookID && run == m_loadRun; }

    QPointer<CatalogStore> m_store;
    QPointer<CatalogWindowContext> m_context;
    qint64 m_bookID;
    Content m_content = Content::loading;
    bool m_showChromeTitle = false;
    int m_heroBlockHeight = 0;
    QSet<qint64> m_settledDetailIDs;
    quint64 m_loadRun = 0;

    CatalogCoverImages *m_images = nullptr;
    QWidget *m_loading = nullptr;
    CatalogContentUnavailable *m_unavailable = nullptr;
    QWidget *m_page = nullptr;
    QWidget *m_column = nullptr;
    QWidget *m_heroBlock = nullptr;
    CatalogBookHero *m_hero = nullptr;
    CatalogBookHeroWash *m_wash = nullptr;
    CatalogFailureLine *m_loadFailure = nullptr;
    QWidget *m_lower = nullptr;
    QVBoxLayout *m_lowerLayout = nullptr;
    CatalogBookProgressPrompt *m_prompt = nullptr;
    CatalogBookSynopsisView *m_synopsis = nullptr;
    CatalogBookFactsView *m_facts = nullptr;
    CatalogBookRailsView *m_rails = nullptr;
};

} // namespace tobrin

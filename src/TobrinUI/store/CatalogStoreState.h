#pragma once

#include "model/AuthorSummary.h"
#include "model/BookDetail.h"
#include "model/BookFilters.h"
#include "model/BookSort.h"
#include "model/BookSummary.h"
#include "model/CatalogPresence.h"
#include "model/CatalogSearchKind.h"
#include "model/CatalogSection.h"
#include "model/ConnectionState.h"
#include "model/FilterOptions.h"
#include "model/LibrarySummary.h"
#include "model/MagicShelfSummary.h"
#include "model/ReaderJump.h"
#include "model/ReaderSession.h"
#include "model/SeriesSummary.h"
#include "model/ShelfSummary.h"
#include "model/VellacorAccount.h"
#include "store/CatalogRoute.h"
#include "store/OwnReadingPositions.h"
#include "support/Clock.h"
#include "sync/ProgressCheckResult.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace tobrin {

// Why the detail of a book could not be loaded: the failure's own text.
struct DetailLoadError {
    qint64 bookID = 0;
    QString message;

    bool operator==(const DetailLoadError &) const = default;
};

// The published state of the catalogue window: every field the views observe, each with a
// change signal `<field>Changed()` emitted right after the value is stored, on every
// assignment (an equal value included). Setters store and signal, nothing else.
//
// The fields the views may set have public setters; `lastProgressSync` and
// `openReaderBookIDs` are also set by the reader windows. Every other field, `presence` and
// `progressSyncEnabled` included, changes only through the operations of CatalogStore.
//
// GUI thread only.
class CatalogStoreState : public QObject {
    Q_OBJECT

public:
    explicit CatalogStoreState(QObject *parent = nullptr);
    ~CatalogStoreState() override;

    // The signed-in account; absent when signed out.
    const std::optional<VellacorAccount> &account() const { return m_account; }
    // The connection state last read from the repository.
    const ConnectionState &connectionState() const { return m_connectionState; }
    // The sidebar section.
    CatalogSection section() const { return m_section; }
    // The navigation path above the section.
    const std::vector<CatalogRoute> &path() const { return m_path; }
    // The books of the current collection as shown.
    const std::vector<BookSummary> &books() const { return m_books; }
    // Counts the changes of `books`: a view that copied the list at one count knows it is
    // still the same list while the count is unchanged.
    quint64 booksRevision() const { return m_booksRevision; }
    // The total of the current query.
    qint64 totalBooks() const { return m_totalBooks; }
    // The number of books in the whole catalogue.
    qint64 catalogBookCount() const { return m_catalogBookCount; }
    // Another page of the current query exists.
    bool hasNextPage() const { return m_hasNextPage; }
    // The first page of a query is loading.
    bool loadingInitial() const { return m_loadingInitial; }
    // A further page is loading.
    bool loadingMore() const { return m_loadingMore; }
    // The list shows cached pages the server has not confirmed.
    bool showingCachedData() const { return m_showingCachedData; }
    // Facet values and counts of the whole catalogue.
    const FilterOptions &filterOptions() const { return m_filterOptions; }
    // The server's libraries.
    const std::vector<LibrarySummary> &libraries() const { return m_libraries; }
    // The loaded pages of the author index.
    const std::vector<AuthorSummary> &authors() const { return m_authors; }
    // The loaded pages of the series index.
    const std::vector<SeriesSummary> &series() const { return m_series; }
    // The user's shelves.
    const std::vector<ShelfSummary> &shelves() const { return m_shelves; }
    // The user's magic shelves.
    const std::vector<MagicShelfSummary> &magicShelves() const { return m_magicShelves; }
    // The number of books on no shelf.
    qint64 unshelvedCount() const { return m_unshelvedCount; }
    // Another author page exists.
    bool authorsHaveNext() const { return m_authorsHaveNext; }
    // Another series page exists.
    bool seriesHaveNext() const { return m_seriesHaveNext; }
    // An author or series page is loading.
    bool loadingIndex() const { return m_loadingIndex; }
    // Cover thumbnail bytes per book.
    const QHash<qint64, QByteArray> &covers() const { return m_covers; }
    // The tint per cover key (book id, a colon, the cover revision).
    const QHash<QString, QColor> &coverTints() const { return m_coverTints; }
    // The detail of the book page, as the server (or the cache) gave it.
    const std::optional<BookDetail> &bookDetail() const { return m_bookDetail; }
    // A book's progress as every screen shows it: this computer's own latest position where it
    // is newer than the listed figure (or still waits to be sent), else the listed figure.
    // The books' summaries and details keep the server's figures; only this is painted.
    ShownProgress shownProgress(const BookSummary &book) const { return m_ownPositions.shown(book); }
    // A detail load is running.
    bool loadingDetail() const { return m_loadingDetail; }
    // Why the last detail load of the book page's book failed, while the page does not show that
    // book's detail (and is not left showing its list summary with the server away, which the
    // connection button says); absent again once a load of it starts, and when another book opens.
    const std::optional<DetailLoadError> &detailLoadError() const { return m_detailLoadError; }
    // Bytes of the cover thumbnails kept.
    qint64 cacheDiskUsage() const { return m_cacheDiskUsage; }
    // The text typed in the search field, not yet applied.
    const QString &searchText() const { return m_searchText; }
    // What the search matches.
    CatalogSearchKind searchKind() const { return m_searchKind; }
    // The search applied to the current query.
    const QString &appliedSearch() const { return m_appliedSearch; }
    // The filters applied to the current query.
    const BookFilters &filters() const { return m_filters; }
    // The filters being edited in the filter panel.
    const BookFilters &draftFilters() const { return m_draftFilters; }
    // The sort key of the current query.
    BookSort sort() const { return m_sort; }
    // The sort direction of the current query.
    SortDirection sortDirection() const { return m_sortDirection; }
    // The filter panel is shown.
    bool showingFilters() const { return m_showingFilters; }
    // The arrange panel is shown.
    bool showingArrange() const { return m_showingArrange; }
    // The last user-visible error text.
    const std::optional<QString> &lastError() const { return m_lastError; }
    // Why the current list's first page could not be loaded, while the load left it empty;
    // absent while it loads and once a page arrived.
    const std::optional<QString> &listFailure() const { return m_listFailure; }
    // Why the current list's next page could not be loaded, said at the end of the rows shown;
    // absent while none failed, and once it is asked for again.
    const std::optional<QString> &nextPageFailure() const { return m_nextPageFailure; }
    // The same for the author or series index last asked for from its first page.
    const std::optional<QString> &indexFailure() const { return m_indexFailure; }
    // Each increment asks the search field to take focus.
    qint64 searchFocusRequest() const { return m_searchFocusRequest; }
    // Each increment asks the sign-in form to take focus.
    qint64 loginFocusRequest() const { return m_loginFocusRequest; }
    // Each increment makes cover views load again.
    qint64 coverLoadGeneration() const { return m_coverLoadGeneration; }
    // When the current query was last refreshed from the server.
    const std::optional<Timestamp> &lastCatalogUpdate() const { return m_lastCatalogUpdate; }
    // Everything, or only the books on this computer; views change it through setPresence().
    CatalogPresence presence() const { return m_presence; }
    // Progress sync is on; views change it through the sync-mode operations.
    bool progressSyncEnabled() const { return m_progressSyncEnabled; }
    // The progress-sync status line.
    const QString &progressStatusLabel() const { return m_progressStatusLabel; }
    // The time of the last successful progress check.
    const std::optional<Timestamp> &lastProgressSync() const { return m_lastProgressSync; }
    // A progress check is running.
    bool checkingProgress() const { return m_checkingProgress; }
    // The result of the last progress check.
    const std::optional<ProgressCheckResult> &progressResult() const { return m_progressResult; }
    // Books downloaded to this computer.
    const QSet<qint64> &onDeviceBookIDs() const { return m_onDeviceBookIDs; }
    // Pinned downloads.
    const QSet<qint64> &pinnedBookIDs() const { return m_pinnedBookIDs; }
    // When each book was last opened on this computer.
    const QHash<qint64, Timestamp> &lastOpenedByBookID() const { return m_lastOpenedByBookID; }
    // The fraction 0 to 1 of each running download.
    const QHash<qint64, double> &downloadProgressByBookID() const { return m_downloadProgressByBookID; }
    // The session of the reader shown inside the catalogue window.
    const std::optional<ReaderSession> &readerSession() const { return m_readerSession; }
    // A book is being resolved or downloaded for the reader.
    bool openingReader() const { return m_openingReader; }
    // The position the open reader must move to.
    const std::optional<ReaderJump> &readerJump() const { return m_readerJump; }
    // A line for the bar of the reader shown inside the catalogue window, about its book's
    // positions: said there, never as an alert.
    const std::optional<QString> &readerNotice() const { return m_readerNotice; }
    // The loaded books per series.
    const QHash<QString, std::vector<BookSummary>> &seriesBooks() const { return m_seriesBooks; }
    // Series whose book page is loading.
    const QSet<QString> &seriesBooksLoading() const { return m_seriesBooksLoading; }
    // Whether another page of a series' books exists.
    const QHash<QString, bool> &seriesBooksHaveNext() const { return m_seriesBooksHaveNext; }
    // Books shown in reader windows.
    const QSet<qint64> &openReaderBookIDs() const { return m_openReaderBookIDs; }

    // Open to the views.
    void setSection(CatalogSection value);
    void setPath(std::vector<CatalogRoute> value);
    void setSearchText(QString value);
    void assignSearchKind(CatalogSearchKind value);
    void setFilters(BookFilters value);
    void setDraftFilters(BookFilters value);
    void setSort(BookSort value);
    void setSortDirection(SortDirection value);
    void setShowingFilters(bool value);
    void setShowingArrange(bool value);
    void setLastError(std::optional<QString> value);
    void setSearchFocusRequest(qint64 value);
    void setLoginFocusRequest(qint64 value);
    void setProgressResult(std::optional<ProgressCheckResult> value);
    void setDownloadProgressByBookID(QHash<qint64, double> value);
    void setReaderSession(std::optional<ReaderSession> value);
    void setReaderJump(std::optional<ReaderJump> value);
    void setReaderNotice(std::optional<QString> value);

    // Open to the reader windows.
    void setLastProgressSync(std::optional<Timestamp> value);
    void setOpenReaderBookIDs(QSet<qint64> value);

Q_SIGNALS:
    void accountChanged();
    void connectionStateChanged();
    void sectionChanged();
    void pathChanged();
    void booksChanged();
    void totalBooksChanged();
    void catalogBookCountChanged();
    void hasNextPageChanged();
    void loadingInitialChanged();
    void loadingMoreChanged();
    void showingCachedDataChanged();
    void filterOptionsChanged();
    void librariesChanged();
    void authorsChanged();
    void seriesChanged();
    void shelvesChanged();
    void magicShelvesChanged();
    void unshelvedCountChanged();
    void authorsHaveNextChanged();
    void seriesHaveNextChanged();
    void loadingIndexChanged();
    void coversChanged();
    void coverTintsChanged();
    void bookDetailChanged();
    void loadingDetailChanged();
    void detailLoadErrorChanged();
    void cacheDiskUsageChanged();
    void searchTextChanged();
    void searchKindChanged();
    void appliedSearchChanged();
    void filtersChanged();
    void draftFiltersChanged();
    void sortChanged();
    void sortDirectionChanged();
    void showingFiltersChanged();
    void showingArrangeChanged();
    void lastErrorChanged();
    void listFailureChanged();
    void nextPageFailureChanged();
    void indexFailureChanged();
    void searchFocusRequestChanged();
    void loginFocusRequestChanged();
    void coverLoadGenerationChanged();
    void lastCatalogUpdateChanged();
    void presenceChanged();
    void progressSyncEnabledChanged();
    void progressStatusLabelChanged();
    void lastProgressSyncChanged();
    void checkingProgressChanged();
    void progressResultChanged();
    void onDeviceBookIDsChanged();
    void pinnedBookIDsChanged();
    void lastOpenedByBookIDChanged();
    void downloadProgressByBookIDChanged();
    void readerSessionChanged();
    void openingReaderChanged();
    void readerJumpChanged();
    void readerNoticeChanged();
    void seriesBooksChanged();
    void seriesBooksLoadingChanged();
    void seriesBooksHaveNextChanged();
    void openReaderBookIDsChanged();
    // Per-book companions of the whole-map signals, so that a list repaints one row: emitted
    // for each book whose entry differs, after the value is stored and before the whole-map
    // signal. `bookCoverChanged` follows `covers`; `bookDeviceStateChanged` follows
    // `onDeviceBookIDs`, `pinnedBookIDs` and `downloadProgressByBookID`.
    void bookCoverChanged(qint64 bookID);
    void bookDeviceStateChanged(qint64 bookID);
    // The books from `firstRow` on were added at the end of `books` and the books before are
    // the ones listed before, unchanged; `booksChanged` follows. Lets a view take in a page
    // without comparing the whole list.
    void booksAppended(qsizetype firstRow);
    // What shownProgress answers for the book may have changed.
    void shownProgressChanged(qint64 bookID);

protected:
    // This computer's own positions against the listed figures, for shownProgress; kept by the
    // store's operations.
    OwnReadingPositions m_ownPositions;
    // Written by the store's own operations only. `presence` and `progressSyncEnabled` are
    // assigned here; their public setters are operations of CatalogStore.
    void setAccount(std::optional<VellacorAccount> value);
    void setConnectionState(ConnectionState value);
    void setBooks(std::vector<BookSummary> value);
    // Adds `more` at the end of `books`: booksAppended, then booksChanged.
    void appendBooks(std::vector<BookSummary> more);
    // How many books to make room for when a list paged in needs `needed`: the whole list, once
    // the server's total is known. Growing by reallocation moves (or rehashes) every book already
    // held, thousands of them late in a long list, on the GUI thread.
    std::size_t roomForBooks(std::size_t needed) const;
    void setTotalBooks(qint64 value);
    void setCatalogBookCount(qint64 value);
    void setHasNextPage(bool value);
    void setLoadingInitial(bool value);
    void setLoadingMore(bool value);
    void setShowingCachedData(bool value);
    void setFilterOptions(FilterOptions value);
    void setLibraries(std::vector<LibrarySummary> value);
    void setAuthors(std::vector<AuthorSummary> value);
    void setSeries(std::vector<SeriesSummary> value);
    void setShelves(std::vector<ShelfSummary> value);
    void setMagicShelves(std::vector<MagicShelfSummary> value);
    void setUnshelvedCount(qint64 value);
    void setAuthorsHaveNext(bool value);
    void setSeriesHaveNext(bool value);
    void setLoadingIndex(bool value);
    void setCovers(QHash<qint64, QByteArray> value);
    void setCoverTints(QHash<QString, QColor> value);
    // One entry of `covers` or `coverTints`, changed in place with the signals of the setters
    // (bookCoverChanged only when the bytes differ): a cover arriving costs the same however
    // many are held.
    void setCover(qint64 bookID, QByteArray bytes);
    void setCoverTint(const QString &key, std::optional<QColor> tint);
    void setBookDetail(std::optional<BookDetail> value);
    void setLoadingDetail(bool value);
    void setDetailLoadError(std::optional<DetailLoadError> value);
    void setListFailure(std::optional<QString> value);
    void setNextPageFailure(std::optional<QString> value);
    void setIndexFailure(std::optional<QString> value);
    void setCacheDiskUsage(qint64 value);
    void setAppliedSearch(QString value);
    void setCoverLoadGeneration(qint64 value);
    void setLastCatalogUpdate(std::optional<Timestamp> value);
    void assignPresence(CatalogPresence value);
    void assignProgressSyncEnabled(bool value);
    void setProgressStatusLabel(QString value);
    void setCheckingProgress(bool value);
    void setOnDeviceBookIDs(QSet<qint64> value);
    void setPinnedBookIDs(QSet<qint64> value);
    void setLastOpenedByBookID(QHash<qint64, Timestamp> value);
    void setOpeningReader(bool value);
    void setSeriesBooks(QHash<QString, std::vector<BookSummary>> value);
    void setSeriesBooksLoading(QSet<QString> value);
    void setSeriesBooksHaveNext(QHash<QString, bool> value);

private:
    std::optional<VellacorAccount> m_account{};
    ConnectionState m_connectionState{};
    CatalogSection m_section = CatalogSection::allBooks;
    std::vector<CatalogRoute> m_path{};
    std::vector<BookSummary> m_books{};
    quint64 m_booksRevision = 0;
    qint64 m_totalBooks = 0;
    qint64 m_catalogBookCount = 0;
    bool m_hasNextPage = false;
    bool m_loadingInitial = false;
    bool m_loadingMore = false;
    bool m_showingCachedData = false;
    FilterOptions m_filterOptions{};
    std::vector<LibrarySummary> m_libraries{};
    std::vector<AuthorSummary> m_authors{};
    std::vector<SeriesSummary> m_series{};
    std::vector<ShelfSummary> m_shelves{};
    std::vector<MagicShelfSummary> m_magicShelves{};
    qint64 m_unshelvedCount = 0;
    bool m_authorsHaveNext = false;
    bool m_seriesHaveNext = false;
    bool m_loadingIndex = false;
    QHash<qint64, QByteArray> m_covers{};
    QHash<QString, QColor> m_coverTints{};
    std::optional<BookDetail> m_bookDetail{};
    bool m_loadingDetail = false;
    std::optional<DetailLoadError> m_detailLoadError{};
    qint64 m_cacheDiskUsage = 0;
    QString m_searchText{};
    CatalogSearchKind m_searchKind = CatalogSearchKind::books;
    QString m_appliedSearch{};
    BookFilters m_filters{};
    BookFilters m_draftFilters{};
    BookSort m_sort = BookSort::title;
    SortDirection m_sortDirection = SortDirection::ascending;
    bool m_showingFilters = false;
    bool m_showingArrange = false;
    std::optional<QString> m_lastError{};
    std::optional<QString> m_listFailure{};
    std::optional<QString> m_nextPageFailure{};
    std::optional<QString> m_indexFailure{};
    qint64 m_searchFocusRequest = 0;
    qint64 m_loginFocusRequest = 0;
    qint64 m_coverLoadGeneration = 0;
    std::optional<Timestamp> m_lastCatalogUpdate{};
    CatalogPresence m_presence = CatalogPresence::everything;
    bool m_progressSyncEnabled = false;
    QString m_progressStatusLabel{};
    std::optional<Timestamp> m_lastProgressSync{};
    bool m_checkingProgress = false;
    std::optional<ProgressCheckResult> m_progressResult{};
    QSet<qint64> m_onDeviceBookIDs{};
    QSet<qint64> m_pinnedBookIDs{};
    QHash<qint64, Timestamp> m_lastOpenedByBookID{};
    QHash<qint64, double> m_downloadProgressByBookID{};
    std::optional<ReaderSession> m_readerSession{};
    bool m_openingReader = false;
    std::optional<ReaderJump> m_readerJump{};
    std::optional<QString> m_readerNotice;
    QHash<QString, std::vector<BookSummary>> m_seriesBooks{};
    QSet<QString> m_seriesBooksLoading{};
    QHash<QString, bool> m_seriesBooksHaveNext{};
    QSet<qint64> m_openReaderBookIDs{};
};

} // namespace tobrin

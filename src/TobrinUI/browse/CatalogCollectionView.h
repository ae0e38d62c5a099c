#pragma once

#include "model/CatalogSection.h"
#include "store/CatalogRoute.h"
#include "store/DisplayPreferenceTypes.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QTimer;

namespace tobrin {

class CatalogBookGrid;
class CatalogBookList;
class CatalogBookListModel;
class CatalogContentUnavailable;
class CatalogCoverImages;
class CatalogNativeMenu;
class CatalogNextPageFailure;
class CatalogScreenHeader;
class CatalogStore;
class CatalogWindowContext;

// The screen of "All Books", "On This Device" and every collection opened from elsewhere: a
// header (breadcrumbs, title, count subtitle, search field, Sort, Filters and View menus and the
// connection button), the active-filter chips, an offline banner, then "Loading books…", an
// empty state, or the grid or list of books with, below it, why a next page could not be
// loaded. It keeps no catalogue data and loads nothing itself; the store's signals drive it.
//
// Typing in the search field applies the text 350 ms after the last change; Return applies it
// at once. The pending search belongs to this visit of the screen: it is dropped when the
// screen goes or the store moves to another section or collection.
class CatalogCollectionView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSearchDelay{350};

    CatalogCollectionView(CatalogStore &store, CatalogWindowContext &context, QWidget *parent = nullptr);
    ~CatalogCollectionView() override;

    struct EmptyState {
        QString title;
        QString symbol;
        QString description;
        // The state may follow a failed load, which "Try Again" repeats.
        bool canRetry = false;
        bool operator==(const EmptyState &) const = default;
    };
    // What an empty collection says, from the presence, the connection, filters and search.
    static EmptyState emptyState(const CatalogStore &store);

    enum class Content { loading, empty, grid, list };
    Content content() const { return m_content; }

    CatalogScreenHeader *header() const { return m_header; }
    QLineEdit *searchField() const { return m_search; }
    QWidget *offlineBanner() const { return m_banner; }
    QString offlineBannerStatus() const;
    CatalogContentUnavailable *emptyView() const { return m_empty; }
    // Below the rows: a next page that could not be loaded, with "Try Again".
    CatalogNextPageFailure *nextPageFailure() const { return m_nextPageFailure; }
    // Holds the active-filter chips.
    QWidget *filterBarSlot() const { return m_filterBarSlot; }
    CatalogBookGrid *grid() const { return m_grid; }
    CatalogBookList *list() const { return m_list; }
    bool isSearchPending() const;

private:
    struct Visit {
        CatalogSection section;
        std::optional<CatalogCollectionRoute> collection;
        bool operator==(const Visit &) const = default;
    };
    Visit currentVisit() const;

    QWidget *makeToolbar();
    QWidget *makeBanner();
    void updateTitles();
    void updateBanner();
    void updateContent();
    void showBooks(CatalogViewMode mode);
    void searchTextChanged();
    void fieldEdited(const QString &text);
    void submitSearch();
    void applyPendingSearch();
    void leaveIfMovedOn();
    void popUpActions(qint64 bookID, const QPoint &globalPosition);

    QPointer<CatalogStore> m_store;
    QPointer<CatalogWindowContext> m_context;
    Visit m_visit;
    CatalogScreenHeader *m_header = nullptr;
    QLineEdit *m_search = nullptr;
    QWidget *m_filterBarSlot = nullptr;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerStatus = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_loading = nullptr;
    CatalogContentUnavailable *m_empty = nullptr;
    CatalogNextPageFailure *m_nextPageFailure = nullptr;
    CatalogBookListModel *m_model = nullptr;
    CatalogCoverImages *m_images = nullptr;
    CatalogBookGrid *m_grid = nullptr;
    CatalogBookList *m_list = nullptr;
    Content m_content = Content::loading;
    QTimer *m_searchTimer = nullptr;
    QString m_pendingSearch;
    QString m_lastSearchText;
};

} // namespace tobrin

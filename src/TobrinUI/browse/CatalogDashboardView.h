#pragma once

#include "model/BookSummary.h"
#include "support/Clock.h"

#include <QCoroTask>
#include <QPointer>
#include <QScrollArea>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tobrin {

class CatalogContentUnavailable;
class CatalogCoverImages;
class CatalogDashboardRail;
class CatalogFailureLine;
class CatalogStore;
class CatalogWindowContext;

// The dashboard: "Continue Reading" (books opened on this computer, newest first) and
// "Recently Added" (the newest books of the whole catalogue, with "See All"), or one empty state
// when both are empty. Its one piece of data of its own is the recently added list, loaded when
// the screen is made, again whenever the store's cover generation changes (a refresh, a
// cleared cover cache), and, when the server did not give it, when the store says it is due. Only the newest load
// writes the list, and only while the screen lives.
class CatalogDashboardView : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int kRailLimit = 20;

    CatalogDashboardView(CatalogStore &store, CatalogWindowContext &context,
                         std::shared_ptr<Clock> clock = Clock::system(), QWidget *parent = nullptr);
    ~CatalogDashboardView() override;

    const std::vector<BookSummary> &recentlyAdded() const { return m_recentlyAdded; }
    bool loadingRecent() const { return m_loadingRecent; }
    bool didLoadRecent() const { return m_didLoadRecent; }
    const std::optional<QString> &recentFailure() const { return m_recentFailure; }

    bool showsEmptyState() const;
    CatalogContentUnavailable *emptyView() const { return m_empty; }
    CatalogDashboardRail *continueRail() const { return m_continue; }
    CatalogDashboardRail *recentRail() const { return m_recent; }
    QLabel *nothingNewLabel() const { return m_nothingNew; }
    QPushButton *seeAllButton() const { return m_seeAll; }

    // "Added 3d ago" with a date added, else the authors (or one space).
    static QString recentMeta(const BookSummary &book, Timestamp now);
    static QString authorsMeta(const BookSummary &book);

    // Starts a load of the recently added list; the newest load started wins.
    void loadRecentlyAdded();

private:
    static QCoro::Task<void> runLoad(QPointer<CatalogDashboardView> view, QPointer<CatalogStore> store, quint64 run);
    void scheduleUpdate();
    void updateContents();
    void applyCompactChrome();

    QPointer<CatalogStore> m_store;
    QPointer<CatalogWindowContext> m_context;
    std::shared_ptr<Clock> m_clock;
    std::vector<BookSummary> m_recentlyAdded;
    // Why the server did not give the recently added list (shown from the cache, or empty).
    std::optional<QString> m_recentFailure;
    bool m_loadingRecent = false;
    bool m_didLoadRecent = false;
    quint64 m_loadRun = 0;
    bool m_updateQueued = false;

    CatalogCoverImages *m_images = nullptr;
    QStackedWidget *m_pages = nullptr;
    CatalogContentUnavailable *m_empty = nullptr;
    QWidget *m_content = nullptr;
    CatalogDashboardRail *m_continue = nullptr;
    QWidget *m_recentHeader = nullptr;
    QLabel *m_recentTitle = nullptr;
    QPushButton *m_seeAll = nullptr;
    CatalogDashboardRail *m_recent = nullptr;
    QLabel *m_nothingNew = nullptr;
    CatalogFailureLine *m_recentFailureLine = nullptr;
    QProgressBar *m_recentSpinner = nullptr;
};

} // namespace tobrin

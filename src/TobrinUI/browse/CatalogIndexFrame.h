#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QStackedWidget;

namespace tobrin {

class CatalogContentUnavailable;
class CatalogScreenHeader;
class CatalogStore;
class CatalogIndexToolbar;
class CatalogWindowContext;

// What the five index screens share: the header (the title inline, the subtitle "N Title" with
// the count of items loaded, none beside a failure, the index toolbar) and one of four contents, the first that
// applies: loading (only where the screen has a loading label, while an index page loads and nothing is loaded), failed
// (only where the screen has a failure title: its first page could not be loaded, said with the error's text and Try
// Again), empty (the screen's title and symbol), or the grid or the list by the view mode. F5 and Try Again reload the
// store.
class CatalogIndexFrame : public QWidget {
    Q_OBJECT

public:
    enum class State { loading, failed, empty, grid, list };

    CatalogIndexFrame(CatalogStore &store, CatalogWindowContext &context, const QString &title,
                      QWidget *parent = nullptr);

    // "Loading authors…"; none (empty) for screens that never show a loading state.
    void setLoadingLabel(const QString &label);
    void setEmptyState(const QString &title, const QString &symbol);
    // "Could not load authors": the screen says the store's index failure while it lists nothing.
    void setFailureTitle(const QString &title);
    // The two presentations; the frame owns them.
    void setContent(QWidget *grid, QWidget *list);
    // The number of items the screen lists; updates the subtitle and the state.
    void setItemCount(qsizetype count);

    State state() const { return m_state; }
    QString title() const { return m_title; }
    QString subtitle() const;
    QString emptyTitle() const;
    QString emptySymbol() const { return m_emptySymbol; }
    QString loadingLabel() const { return m_loadingLabel; }
    CatalogContentUnavailable *failure() const { return m_failedPage; }
    CatalogScreenHeader *header() const { return m_header; }
    CatalogIndexToolbar *toolbar() const { return m_toolbar; }

protected:
    CatalogStore &store() const { return m_store; }

private:
    void updateState();

    CatalogStore &m_store;
    QString m_title;
    QString m_loadingLabel;
    QString m_emptySymbol;
    QString m_failureTitle;
    qsizetype m_count = 0;
    State m_state = State::empty;
    CatalogScreenHeader *m_header = nullptr;
    CatalogIndexToolbar *m_toolbar = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_loadingPage = nullptr;
    QLabel *m_loadingText = nullptr;
    CatalogContentUnavailable *m_failedPage = nullptr;
    QWidget *m_emptyPage = nullptr;
    QLabel *m_emptyIcon = nullptr;
    QLabel *m_emptyText = nullptr;
    QWidget *m_grid = nullptr;
    QWidget *m_list = nullptr;
};

} // namespace tobrin

#pragma once

#include "model/ReaderSession.h"
#include "reader/ReaderViews.h"
#include "support/Cancellation.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;

namespace tobrin {

class CatalogStore;
class ReaderChromeBar;
class ReaderMessageBar;
class ReaderOpeningView;
class ReaderProgressAlert;
class ReaderUnavailableView;

// A book read inside the catalogue window, the screen of the route `reader`. It keeps no state
// of its own: it opens the book through the catalogue store, shows the store's session only
// when it is for its own book, and sends positions, jumps and the answers of the "Reading
// progress" prompt back to the store. Its readers use faders of their own, which touch only
// this screen's chrome strip. Failures go to the catalogue window's error alert; this screen
// shows only the fixed failure text, and the store's notices about the book's positions in a
// line above the page. Leaving it (destroying it) sends the pending position and
// ends the store's reader session.
class ReaderContainerView : public QWidget {
    Q_OBJECT

public:
    ReaderContainerView(CatalogStore &store, qint64 bookID, ReaderFactory readers, QWidget *parent = nullptr);
    ~ReaderContainerView() override;

    qint64 bookID() const { return m_bookID; }
    // The session's title when the store shows this book, else the detail's, else "Reader".
    QString title() const;

    // The chrome strip above the reader, while one is shown.
    ReaderChromeBar *chromeBar() const { return m_bar; }
    ReaderOpeningView *openingView() const { return m_opening; }
    ReaderUnavailableView *unavailableView() const { return m_unavailable; }
    QWidget *readerView() const { return m_reader; }
    QWidget *currentContent() const;
    ReaderProgressAlert *progressAlert() const { return m_alert; }
    // The line above the page for what the store says about this book's positions, while a
    // reader is shown.
    ReaderMessageBar *noticeBar() const { return m_notice; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void update();
    void showReader(const ReaderSession &session);
    void dropReader();
    void updateNotice();
    bool pageIsDark() const;

    const QPointer<CatalogStore> m_store;
    const qint64 m_bookID;
    ReaderFactory m_readers;
    ReaderChromeBar *m_bar = nullptr;
    QStackedWidget *m_stack = nullptr;
    ReaderOpeningView *m_opening = nullptr;
    ReaderUnavailableView *m_unavailable = nullptr;
    QWidget *m_page = nullptr;   // the strip and the reader
    QWidget *m_reader = nullptr; // in m_page
    std::optional<ReaderSession> m_shownSession;
    std::function<void(const std::optional<ReaderJump> &)> m_setJump;
    ReaderProgressAlert *m_alert = nullptr;
    ReaderMessageBar *m_notice = nullptr; // in m_page
    bool m_started = false;
    // The opening of this screen's book, stopped when the screen is left.
    CancellationSource m_openCancel;
};

} // namespace tobrin

#pragma once

#include <QUrl>
#include <QWebEnginePage>

namespace tobrin {

// The reader page's web page: it may load the reader page it was given and the frames the
// book is shown in, never navigate anywhere else and never open a window.
class ReaderWebPage : public QWebEnginePage {
    Q_OBJECT

public:
    ReaderWebPage(QWebEngineProfile *profile, QObject *parent = nullptr);

    // The reader page this page may show; set before it is loaded.
    void setReaderPage(const QUrl &url) { m_readerPage = url; }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    QUrl m_readerPage;
};

} // namespace tobrin

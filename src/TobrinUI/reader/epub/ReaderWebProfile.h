#pragma once

#include <QObject>
#include <QWebEngineUrlRequestInterceptor>

#include <memory>

class QWebEngineProfile;

namespace tobrin {

class ReaderSchemeHandler;
class ReaderWorkspace;

// Refuses every request of the reader's pages but the reader scheme, blob: and data:.
class ReaderRequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT

public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};

// The one web profile of the EPUB readers, used by nothing else: off the record, serving the
// reader scheme from the books' working folders, reaching nothing outside them. It must
// outlive every page made on it.
class ReaderWebProfile : public QObject {
    Q_OBJECT

public:
    explicit ReaderWebProfile(std::shared_ptr<ReaderWorkspace> workspace, QObject *parent = nullptr);
    ~ReaderWebProfile() override;

    QWebEngineProfile *profile() const { return m_profile; }
    const std::shared_ptr<ReaderWorkspace> &workspace() const { return m_workspace; }

private:
    std::shared_ptr<ReaderWorkspace> m_workspace;
    QWebEngineProfile *m_profile = nullptr;
    ReaderSchemeHandler *m_handler = nullptr;
    ReaderRequestInterceptor *m_interceptor = nullptr;
};

} // namespace tobrin

#pragma once

#include "support/FakeVellacorServer.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QUrl>

#include <functional>
#include <memory>

namespace tobrin::bench {

// A fake Vellacor server made, run and destroyed on a thread of its own, so that what a
// benchmark times on its GUI thread is the client's work only.
class ServerThread {
public:
    using Make = std::function<std::unique_ptr<test::FakeVellacorServer>()>;

    explicit ServerThread(const Make &make)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, &make] {
                m_server = make();
                m_origin = m_server->origin();
                m_username = m_server->options().username;
                m_password = m_server->options().password;
            },
            Qt::BlockingQueuedConnection);
    }

    // A server of the library made from `library` that keeps its book lists and records no
    // requests, as a benchmark's long run wants.
    static Make libraryOf(test::FakeLibraryOptions library)
    {
        return [library] {
            test::FakeServerOptions options;
            options.keepBookLists = true;
            options.recordRequests = false;
            return std::make_unique<test::FakeVellacorServer>(test::FakeLibrary::generate(library), options);
        };
    }

    ~ServerThread() { stop(); }

    ServerThread(const ServerThread &) = delete;
    ServerThread &operator=(const ServerThread &) = delete;

    // Stops answering: the server goes, and so does its thread.
    void stop()
    {
        if (!m_thread.isRunning())
            return;
        QMetaObject::invokeMethod(
            &m_context, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QUrl origin() const { return m_origin; }
    QString username() const { return m_username; }
    QString password() const { return m_password; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<test::FakeVellacorServer> m_server;
    QUrl m_origin;
    QString m_username;
    QString m_password;
};

} // namespace tobrin::bench

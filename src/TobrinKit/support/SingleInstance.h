#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLockFile;

namespace tobrin {

// One running Tobrin per user. The first start holds a lock file in the user's runtime folder
// for its whole life and listens on a local socket beside it (owner-only); a later start finds
// the lock taken, hands its arguments over the socket and is told to exit. A lock left by a
// process that died is taken over, and its socket file replaced; so is a lock file that names no
// owner that can be read (left empty by a start killed at once, or damaged), when it is more
// than a second old and no living process holds it.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder` holds the lock file and the socket: by default the user's runtime folder.
    explicit SingleInstance(QString folder = standardFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // The user's runtime folder (XDG_RUNTIME_DIR), which only the user can enter.
    static QString standardFolder();

    QString socketPath() const;

    // True when this process is the running instance and now listens for later starts. False
    // when another one runs: `arguments` were handed to it (or it could not be reached), and
    // this process should exit. When no lock can be taken at all (an unwritable folder), this
    // process runs on its own.
    bool start(const QStringList &arguments);

Q_SIGNALS:
    // A later start handed over its arguments (without the program's name).
    void argumentsReceived(QStringList arguments);

private:
    void listen();
    void accept();
    bool handOver(const QStringList &arguments) const;

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace tobrin

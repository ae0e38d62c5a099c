// A second process on one outbox folder, for the sync tests.
//
//   tobrin_outbox_writer <folder> enqueue <first book id> <count>
//       queues one position for each book of the range, one after another, and prints
//       "queued <id>" or "failed <id> <message>" for each, as soon as it is known;
//   tobrin_outbox_writer <folder> hold
//       takes the outbox's lock, prints "held" and waits until it is killed.

#include "support/FileLock.h"
#include "sync/FileProgressOutbox.h"
#include "sync/ProgressOutboxError.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <exception>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString messageOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const tobrin::ProgressOutboxError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

int enqueue(const QString &folder, qint64 first, qint64 count)
{
    tobrin::FileProgressOutbox outbox(folder);
    for (qint64 bookID = first; bookID < first + count; ++bookID) {
        const tobrin::ProgressOutboxKey key{.accountID = QStringLiteral("https://books.example\nana"),
                                            .libraryID = QStringLiteral("2"),
                                            .bookID = bookID,
                                            .editionID = QStringLiteral("11||pdf")};
        const tobrin::ProgressOutboxMetadata metadata{
            .fraction = 0.5, .page = 3, .format = QStringLiteral("pdf"), .fileID = 11};
        const QByteArray payload = QStringLiteral(R"({"bookId":%1})").arg(bookID).toUtf8();
        try {
            outbox.enqueue(key, payload, metadata, 1000.0 + double(bookID));
            say(QStringLiteral("queued %1").arg(bookID));
        } catch (...) {
            say(QStringLiteral("failed %1 %2").arg(bookID).arg(messageOf(std::current_exception())));
        }
    }
    return 0;
}

int hold(const QString &folder)
{
    tobrin::FileLock lock(folder + QStringLiteral("/queue-v1.json.lock"));
    if (lock.lock(5000, 5) != tobrin::FileLock::Outcome::locked)
        return 2;
    say(QStringLiteral("held"));
    for (;;)
        QThread::sleep(60);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 5 && arguments[2] == QStringLiteral("enqueue"))
        return enqueue(arguments[1], arguments[3].toLongLong(), arguments[4].toLongLong());
    if (arguments.size() == 3 && arguments[2] == QStringLiteral("hold"))
        return hold(arguments[1]);
    std::fprintf(stderr, "usage: %s <folder> enqueue <first book id> <count> | <folder> hold\n", argv[0]);
    return 1;
}

// A second running copy's changes to one data folder, for the tests of the files it shares.
//
//   tobrin_data_writer <folder> enqueue <first book id> <count>
//       queues one position for each book of the range, one after another, and prints
//       "queued <id>" or "failed <id> <message>" for each, as soon as it is known;
//   tobrin_data_writer <folder> hold
//       takes the outbox's lock, prints "held" and waits until it is killed.
//   tobrin_data_writer <folder> pin <first book id> <count> [<server> <user>]
//       in the book store in the folder, pins each book of the range in turn, and unpins each
//       odd one straight after its pin; prints "done" at the end. The pins are the account's
//       of that server and user, by default https://books.example and ana.

#include "library/BookCache.h"
#include "support/FileLock.h"
#include "sync/FileProgressOutbox.h"
#include "sync/ProgressOutboxError.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QThread>
#include <QUrl>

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

int pin(const QString &folder, qint64 first, qint64 count, const tobrin::VellacorAccount &account)
{
    tobrin::BookCache cache(folder);
    for (qint64 bookID = first; bookID < first + count; ++bookID) {
        QCoro::waitFor(cache.setPinned(account, bookID, true));
        if (bookID % 2 != 0)
            QCoro::waitFor(cache.setPinned(account, bookID, false));
    }
    say(QStringLiteral("done"));
    return 0;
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
    if ((arguments.size() == 5 || arguments.size() == 7) && arguments[2] == QStringLiteral("pin")) {
        const tobrin::VellacorAccount account = arguments.size() == 7
            ? tobrin::VellacorAccount{QUrl(arguments[5]), arguments[6]}
            : tobrin::VellacorAccount{QUrl(QStringLiteral("https://books.example")), QStringLiteral("ana")};
        return pin(arguments[1], arguments[3].toLongLong(), arguments[4].toLongLong(), account);
    }
    std::fprintf(stderr,
                 "usage: %s <folder> enqueue <first book id> <count> | <folder> hold"
                 " | <folder> pin <first book id> <count> [<server> <user>]\n",
                 argv[0]);
    return 1;
}

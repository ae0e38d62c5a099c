#pragma once

#include "support/Json.h"
#include "sync/FileProgressOutbox.h"
#include "sync/ProgressOutboxError.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <functional>
#include <ostream>

// Readable QString values in failure messages of this suite.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// Small builders and an error classifier shared by the outbox tests.
namespace tobrin::testing {

inline const QString kAccount = QStringLiteral("https://books.example\nana");
inline const QString kOtherAccount = QStringLiteral("https://books.example\nbo");

inline ProgressOutboxKey outboxKey(qint64 bookID = 7, QString accountID = kAccount,
                                   QString edition = QStringLiteral("11||pdf"))
{
    return ProgressOutboxKey{
        .accountID = accountID, .libraryID = QStringLiteral("2"), .bookID = bookID, .editionID = edition};
}

inline QByteArray payloadFor(qint64 bookID)
{
    return QStringLiteral(R"({"bookId":%1,"progressValid":true})").arg(bookID).toUtf8();
}

inline ProgressOutboxMetadata pdfMetadata(double fraction = 0.25)
{
    return ProgressOutboxMetadata{.fraction = fraction, .page = 12, .format = QStringLiteral("pdf"), .fileID = 11};
}

inline ProgressOutboxRemoteCandidate remoteAt(double fraction)
{
    return ProgressOutboxRemoteCandidate{.fraction = fraction, .device = QStringLiteral("Phone"), .timestamp = 500.0};
}

// Enqueues `perThread` books from each of `threads` threads at once, the even threads through
// `first` and the odd ones through `second`, book `thread * 1000 + i` for the i-th of a thread.
// Returns how many enqueues threw.
inline int enqueueFromThreads(FileProgressOutbox &first, FileProgressOutbox &second, int threads, int perThread)
{
    std::atomic<int> failures = 0;
    QList<QFuture<void>> running;
    for (int thread = 0; thread < threads; ++thread) {
        FileProgressOutbox *outbox = thread % 2 == 0 ? &first : &second;
        running.append(QtConcurrent::run([outbox, thread, perThread, &failures] {
            for (int i = 0; i < perThread; ++i) {
                const qint64 book = thread * 1000 + i;
                try {
                    outbox->enqueue(outboxKey(book), payloadFor(book), pdfMetadata(), double(i));
                } catch (...) {
                    ++failures;
                }
            }
        }));
    }
    for (QFuture<void> &future : running)
        future.waitForFinished();
    return failures;
}

// What `operation` threw, as a short name: "none", "JsonError", "unsupportedSchema(2)",
// "invalidEntry", "invalidDocument", "revisionExhausted", "conflictRequiresExplicitResolution",
// "locked", "ReadError" or "other".
inline QString thrownBy(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const ProgressOutboxError &error) {
        switch (error.kind()) {
        case ProgressOutboxError::Kind::unsupportedSchema:
            return QStringLiteral("unsupportedSchema(%1)").arg(error.schema());
        case ProgressOutboxError::Kind::invalidEntry:
            return QStringLiteral("invalidEntry");
        case ProgressOutboxError::Kind::invalidDocument:
            return QStringLiteral("invalidDocument");
        case ProgressOutboxError::Kind::revisionExhausted:
            return QStringLiteral("revisionExhausted");
        case ProgressOutboxError::Kind::conflictRequiresExplicitResolution:
            return QStringLiteral("conflictRequiresExplicitResolution");
        case ProgressOutboxError::Kind::locked:
            return QStringLiteral("locked");
        }
    } catch (const JsonError &) {
        return QStringLiteral("JsonError");
    } catch (const ProgressOutboxReadError &) {
        return QStringLiteral("ReadError");
    } catch (...) {
        return QStringLiteral("other");
    }
    return QStringLiteral("none");
}

} // namespace tobrin::testing

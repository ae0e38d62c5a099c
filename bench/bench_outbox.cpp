// How long queueing one reading position takes when the outbox already holds many, against
// reading and rewriting a file of the same size once, and how that time grows with the outbox.

#include "BenchBudget.h"

#include "support/Json.h"
#include "sync/FileProgressOutbox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUuid>

#include <stdexcept>

namespace {

using namespace tobrin;

const QString kAccount = QStringLiteral("https://books.example\nana");

ProgressOutboxKey keyOf(qint64 bookID)
{
    return ProgressOutboxKey{.accountID = kAccount,
                             .libraryID = QStringLiteral("2"),
                             .bookID = bookID,
                             .editionID =
                                 QStringLiteral("%1|0f343b0931126a20f133d67c2b018a3b|epub").arg(bookID + 1000)};
}

QByteArray payloadOf(qint64 bookID, double fraction)
{
    return QStringLiteral(R"j({"bookId":%1,"fileProgress":{"bookFileId":%2,"progressPercent":%3,)j"
                          R"j("positionData":"epubcfi(/6/14!/4/2/16/1:%4)"},"dateFinished":null})j")
        .arg(bookID)
        .arg(bookID + 1000)
        .arg(fraction * 100)
        .arg(bookID % 300)
        .toUtf8();
}

ProgressOutboxMetadata metadataOf(qint64 bookID, double fraction)
{
    return ProgressOutboxMetadata{.fraction = fraction,
                                  .cfi = QStringLiteral("epubcfi(/6/14!/4/2/16/1:%1)").arg(bookID % 300),
                                  .format = QStringLiteral("epub"),
                                  .digest = QStringLiteral("0f343b0931126a20f133d67c2b018a3b"),
                                  .fileID = bookID + 1000,
                                  .baselineRemote = 0.125};
}

// An outbox file in `folder` holding `count` pending entries, books 1...count. Queueing them one
// by one would rewrite the file `count` times, so one real entry is queued and its record
// copied with each book's key, payload and revision.
void fillOutbox(const QString &folder, int count)
{
    QTemporaryDir scratch;
    FileProgressOutbox single(scratch.path());
    single.enqueue(keyOf(1), payloadOf(1, 0.5), metadataOf(1, 0.5), 800'000'000);
    const QJsonObject model = single.entries().front().toJson();

    QJsonArray entries;
    for (int book = 1; book <= count; ++book) {
        const double fraction = double(book % 97) / 97;
        QJsonObject entry = model;
        entry.insert(QStringLiteral("key"), keyOf(book).toJson());
        entry.insert(QStringLiteral("payload"), QString::fromLatin1(payloadOf(book, fraction).toBase64()));
        entry.insert(QStringLiteral("metadata"), metadataOf(book, fraction).toJson());
        QJsonObject revision = model.value(QStringLiteral("revision")).toObject();
        revision.insert(QStringLiteral("sequence"), book);
        revision.insert(QStringLiteral("token"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        entry.insert(QStringLiteral("revision"), revision);
        entry.insert(QStringLiteral("createdAt"), 800'000'000.0 + book);
        entry.insert(QStringLiteral("updatedAt"), 800'000'000.0 + book);
        entries.append(entry);
    }
    QJsonObject document;
    document.insert(QStringLiteral("schema"), 1);
    document.insert(QStringLiteral("lastSequence"), count);
    document.insert(QStringLiteral("entries"), entries);

    QFile file(folder + QStringLiteral("/queue-v1.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(compactJson(document)) < 0)
        throw std::runtime_error("cannot write the outbox file");
    file.close();

    // The outbox itself must accept the file, or the figures measure the error path.
    if (FileProgressOutbox(folder).entries().size() != size_t(count))
        throw std::logic_error("the outbox does not read the generated file");
}

// Re-queues the books in turn, so the outbox keeps its size. The figure is that of an outbox in
// use: the first change an outbox object makes reads a file it has not seen (decoding and
// checking every entry) and writes every entry; it happens once in a session, before the timing.
void enqueueInto(benchmark::State &state, int count)
{
    QTemporaryDir folder;
    fillOutbox(folder.path(), count);
    FileProgressOutbox outbox(folder.path());
    qint64 book = 1;
    double now = 900'000'000;
    outbox.enqueue(keyOf(book), payloadOf(book, 0.75), metadataOf(book, 0.75), now);
    for (auto _ : state) {
        book = book % count + 1;
        now += 1;
        ProgressOutboxEntry entry = outbox.enqueue(keyOf(book), payloadOf(book, 0.75), metadataOf(book, 0.75), now);
        benchmark::DoNotOptimize(entry);
    }
    state.counters["fileBytes"] = double(QFile(outbox.fileURL()).size());
}

// The least any change of the file costs: its bytes read once and written back atomically.
void readAndRewrite(benchmark::State &state, int count)
{
    QTemporaryDir folder;
    fillOutbox(folder.path(), count);
    const QString source = folder.filePath(QStringLiteral("queue-v1.json"));
    const QString target = folder.filePath(QStringLiteral("copy.json"));
    for (auto _ : state) {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the outbox file");
        const QByteArray bytes = file.readAll();
        file.close();
        QSaveFile copy(target);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit())
            throw std::runtime_error("cannot write the copy");
    }
    state.counters["fileBytes"] = double(QFile(source).size());
}

} // namespace

int main(int argc, char **argv)
{
    const auto add = [](const char *name, auto function, int count) {
        benchmark::RegisterBenchmark(name, function, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.3)
            ->Repetitions(5);
    };
    add("outbox/enqueue/1000", &enqueueInto, 1'000);
    add("outbox/readAndRewrite/1000", &readAndRewrite, 1'000);
    add("outbox/enqueue/10000", &enqueueInto, 10'000);
    return tobrin::bench::runBudgets(
        argc, argv,
        {{.name = "outbox", .measured = "outbox/enqueue/1000", .against = "outbox/readAndRewrite/1000", .limit = 3.0}},
        {{.name = "outbox",
          .small = "outbox/enqueue/1000",
          .large = "outbox/enqueue/10000",
          .limit = tobrin::bench::kLinearGrowthFrom1000To10000}});
}

#pragma once

#include "FakeBookQuery.h"
#include "FakeLibrary.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tobrin::test {

// How the server writes a book's reading progress: as a percentage (0 to 100) or as a
// fraction (0 to 1). Servers differ; the client reads both.
enum class FakeProgressScale { percent, fraction };

// The JSON the fake server answers, one function per record. The shapes are the server's:
// keys absent where the record has no value, dates as ISO 8601 date-times in UTC (with
// milliseconds when there are any), days as the record holds them.
namespace FakeWire {

QString dateTime(const QDateTime &value);

QJsonObject bookRow(const FakeBook &book, FakeProgressScale scale);
QJsonObject bookDetail(const FakeBook &book, const FakeLibrary &library, FakeProgressScale scale);
QJsonObject page(const QJsonArray &content, const FakePageCut &cut);

QJsonObject filterOptions(const FakeLibrary &library, const QList<const FakeBook *> &books);
// "/api/v1/libraries": a bare array; "/api/v1/app/libraries": an object with "content".
QJsonArray libraries(const FakeLibrary &library);
QJsonObject appLibraries(const FakeLibrary &library);
QJsonObject author(const FakeAuthor &author, int bookCount);
QJsonObject series(const QString &name, const QList<const FakeBook *> &books); // in series order
QJsonObject shelf(const FakeShelf &shelf, int bookCount);
QJsonObject magicShelf(const FakeMagicShelf &shelf);

// A "Content-Disposition" value for a file name: a plain quoted name when it is printable
// ASCII without quotes or backslashes, else the RFC 5987 UTF-8 form alone.
QByteArray contentDisposition(const QString &fileName);

} // namespace FakeWire

} // namespace tobrin::test

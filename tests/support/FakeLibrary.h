#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tobrin::test {

// The catalogue a fake Vellacor server serves: plain records that tests read to know what the
// server should answer, and may change before (or between) requests.

struct FakeLibraryRecord {
    qint64 id = 0;
    QString name;
    std::optional<QString> icon;
    std::optional<QString> iconType;
    QStringList allowedFormats;
};

struct FakeAuthor {
    qint64 id = 0;
    QString name;
    bool hasPhoto = false;
};

struct FakeShelf {
    qint64 id = 0;
    QString name;
    std::optional<QString> icon;
    std::optional<QString> iconType;
    bool isPublic = false;
};

// A magic shelf holds the books that meet every condition it sets.
struct FakeMagicShelf {
    qint64 id = 0;
    QString name;
    std::optional<QString> icon;
    std::optional<QString> iconType;
    bool isPublic = false;
    std::optional<QString> readStatus; // "UNREAD" also takes books without a status
    std::optional<QString> category;
    std::optional<QString> fileType; // any file of the book
    std::optional<qint64> libraryId;
};

struct FakeBookFile {
    qint64 id = 0;
    QString fileName;
    QString bookType;  // "EPUB", "PDF", "CBZ", "MOBI"
    QString extension; // "epub", "pdf", …
    bool isPrimary = false;
    std::optional<QString> digest; // sent as "partialMd5"; the MD5 of the content
    QByteArray content;
    QByteArray mimeType;

    qint64 sizeKB() const { return (content.size() + 1023) / 1024; }
};

struct FakeRating {
    QString source; // key prefix: "amazon", "goodreads", "hardcover", "ranobedb", "lubimyczytac",
                    // "audible"
    double value = 0;
    std::optional<int> reviewCount;
};

enum class FakeCover { full, thumbnailOnly, none };

struct FakeBook {
    qint64 id = 0;
    QString title;
    std::optional<QString> subtitle;
    QStringList authors;
    std::optional<QString> seriesName;
    std::optional<double> seriesNumber;
    qint64 libraryId = 0;
    QStringList categories;
    QStringList tags;
    QList<qint64> shelfIds;
    std::optional<QString> readStatus;
    std::optional<double> readProgress; // percent, 0 to 100
    std::optional<QDateTime> lastReadTime;
    QDateTime addedOn;
    FakeCover cover = FakeCover::full;
    std::optional<QDateTime> coverUpdatedOn;
    std::optional<int> personalRating;
    std::optional<QString> publisher;
    std::optional<QString> language;
    std::optional<QString> isbn13;
    std::optional<QString> isbn10;
    std::optional<QString> publishedDate; // as the server sends it: "yyyy-MM-dd", or a bare year
    std::optional<int> pageCount;
    std::optional<QString> description; // may hold markup
    bool isPhysical = false;
    QList<FakeRating> ratings;
    QList<FakeBookFile> files; // in the server's order; one of them primary

    const FakeBookFile *primaryFile() const;
    const FakeBookFile *file(qint64 fileId) const;
    bool hasFileType(const QString &type) const; // case-insensitive
};

struct FakeLibraryOptions {
    quint64 seed = 1;
    int bookCount = 120;
    int libraryCount = 3;
    int authorCount = 40;
    int seriesCount = 10;
    int shelfCount = 4;
};

class FakeLibrary {
public:
    // A catalogue made from `options.seed` only: the same options give the same catalogue.
    static FakeLibrary generate(const FakeLibraryOptions &options = {});

    QList<FakeLibraryRecord> libraries;
    QList<FakeAuthor> authors;
    QList<FakeShelf> shelves;
    QList<FakeMagicShelf> magicShelves;
    QList<FakeBook> books; // ascending id

    FakeBook *book(qint64 id);
    const FakeBook *book(qint64 id) const;
    const FakeLibraryRecord *library(qint64 id) const;
    const FakeShelf *shelf(qint64 id) const;
    const FakeMagicShelf *magicShelf(qint64 id) const;

    bool isOnMagicShelf(const FakeBook &book, const FakeMagicShelf &shelf) const;
    int shelfBookCount(qint64 shelfId) const;
    QStringList seriesNames() const; // sorted, each once

    // Books with at least one EPUB or PDF file, the ones a reading client can open.
    static bool isReadable(const FakeBook &book);
};

// A book of library 1 by "Ada Writer" with one primary file of `extension` holding `content`
// (its id ten times the book's), for tests that open it.
FakeBook readableBook(qint64 id, const QString &title, const QString &extension, QByteArray content);

// Library 1, "Home", for EPUB and PDF, holding `books`.
FakeLibrary homeLibrary(QList<FakeBook> books);

} // namespace tobrin::test

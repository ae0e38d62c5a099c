/*
 * Builds book libraries in memory for tests and answers lookups on them. generate fills one from a
 * seed: libraries, authors, shelves and series come first, because the books then pick from them,
 * and small helpers add a book's facets, status, details and files. Every random choice comes from
 * one shared engine, so adding, dropping or moving a draw shifts what follows. The lookups by id
 * scan a list on each call and return a pointer into it, null when the id is unknown. readableBook
 * and homeLibrary make small fixed data with no randomness.
 */
#include "FakeLibrary.h"

#include "FakeBookBytes.h"

#include <QColor>
#include <QCryptographicHash>
#include <QSet>

#include <algorithm>
#include <random>

using namespace Qt::StringLiterals;

namespace tobrin::test {

namespace {

// std::mt19937_64 gives the same numbers everywhere; the standard distributions do not, so
// the small helpers below take their values straight from the engine.
class Dice {
public:
    explicit Dice(quint64 seed)
        : m_engine(seed)
    {
    }
    int below(int n) { return n <= 0 ? 0 : int(m_engine() % quint64(n)); }
    // Both ends are included: between(5, 95) is 5 + below(91), so 5 to 95.
    int between(int low, int high) { return low + below(high - low + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template<typename List>
    const auto &pick(const List &list)
    {
        // The list must not be empty: below(0) gives index 0, which an empty list does not have.
        return list[below(int(list.size()))];
    }

private:
    std::mt19937_64 m_engine;
};

const QStringList kAdjectives = {u"Silent"_s, u"Hidden"_s,  u"Last"_s,      u"Broken"_s,  u"Golden"_s, u"Distant"_s,
                                 u"Quiet"_s,  u"Burning"_s, u"Forgotten"_s, u"Crimson"_s, u"Winter"_s, u"Glass"_s};
const QStringList kNouns = {u"River"_s,   u"Garden"_s,  u"Empire"_s,  u"Signal"_s, u"Harbour"_s,  u"Machine"_s,
                            u"Orchard"_s, u"Lantern"_s, u"Archive"_s, u"Tide"_s,   u"Mountain"_s, u"Cartographer"_s};
const QStringList kFirstNames = {u"Ann"_s,    u"Marek"_s, u"Zoë"_s, u"José"_s,   u"Priya"_s, u"Tomás"_s,
                                 u"Ingrid"_s, u"Kofi"_s,  u"Mei"_s, u"Łukasz"_s, u"Nadia"_s, u"Oren"_s};
const QStringList kLastNames = {u"Lee"_s,    u"Nowak"_s, u"Okafor"_s, u"García"_s, u"Lindqvist"_s,
                                u"Brandt"_s, u"Sato"_s,  u"Moreau"_s, u"Haddad"_s, u"Fischer"_s};
const QStringList kLibraryNames = {u"Main"_s, u"Comics"_s, u"Research"_s, u"Kids"_s, u"Archive"_s};
const QStringList kLibraryIcons = {u"library"_s, u"layers"_s, u"book-open"_s, u"star"_s, u"archive"_s};
const QStringList kSeriesNames = {
    u"The Tide Trilogy"_s, u"Harbour Chronicles"_s, u"Glass Empire"_s, u"Winter Archive"_s, u"Lantern Saga"_s,
    u"Orchard Tales"_s,    u"Signal Fire"_s,        u"Crimson Road"_s, u"Machine Hearts"_s, u"Mountain Songs"_s};
const QStringList kCategories = {u"Fantasy"_s, u"Science Fiction"_s, u"Mystery"_s,    u"History"_s,
                                 u"Poetry"_s,  u"Biography"_s,       u"Philosophy"_s, u"Comics"_s};
const QStringList kTags = {u"favourite"_s, u"classic"_s, u"to-read"_s, u"signed"_s, u"book club"_s, u"award winner"_s};
const QStringList kShelfNames = {u"Favourites"_s, u"To Read"_s,   u"Holiday"_s,
                                 u"Book Club"_s,  u"Reference"_s, u"Gifts"_s};
const QStringList kPublishers = {u"Harbour House"_s, u"Lantern Press"_s, u"Quiet Orchard Books"_s,
                                 u"Éditions du Phare"_s};

QString numbered(const QStringList &names, int index, const QString &fallback)
{
    // The index counts from 0 and the fallback from 1: with the five library names, index 5 gives
    // "Library 6".
    return index < names.size() ? names[index] : fallback.arg(index + 1);
}

QString makeTitle(Dice &dice, qint64 id)
{
    const QString adjective = dice.pick(kAdjectives);
    const QString noun = dice.pick(kNouns);
    // The form follows the id alone: book 9 gets a lower-case title starting with "a", book 7 one
    // with an ampersand, and ids such as 1, 2 and 4 the default.
    switch (id % 9) {
    case 0:
        return QStringLiteral("a %1 %2").arg(adjective.toLower(), noun.toLower());
    case 3:
        return QStringLiteral("%1s of the %2").arg(noun, dice.pick(kNouns));
    case 5:
        return QStringLiteral("Café %1").arg(noun);
    case 7:
        return QStringLiteral("%1 & %2").arg(noun, dice.pick(kNouns));
    default:
        return QStringLiteral("The %1 %2").arg(adjective, noun);
    }
}

QString fileStem(const QString &title)
{
    QString stem = title;
    stem.replace(QLatin1Char('/'), QLatin1Char('-'));
    return stem;
}

QString mimeFor(const QString &type)
{
    if (type == u"EPUB")
        return QStringLiteral("application/epub+zip");
    if (type == u"PDF")
        return QStringLiteral("application/pdf");
    if (type == u"CBZ")
        return QStringLiteral("application/vnd.comicbook+zip");
    return QStringLiteral("application/x-mobipocket-ebook");
}

FakeBookFile makeFile(const FakeBook &book, qint64 fileId, const QString &type, bool primary, const QString &nameSuffix,
                      bool withDigest)
{
    FakeBookFile file;
    file.id = fileId;
    file.bookType = type;
    file.extension = type.toLower();
    file.fileName = fileStem(book.title) + nameSuffix + QLatin1Char('.') + file.extension;
    file.isPrimary = primary;
    file.mimeType = mimeFor(type).toLatin1();
    // Sizes vary with the book id: book 7 gets 2 + 7 % 3 = 3 chapters as an EPUB and 2 + 7 % 4 = 5
    // pages as a PDF.
    if (type == u"EPUB") {
        file.content = makeEpub(QStringLiteral("urn:tobrin:book:%1:%2").arg(book.id).arg(fileId), book.title,
                                book.authors, 2 + int(book.id % 3));
    } else if (type == u"PDF") {
        file.content = makePdf(book.title, 2 + int(book.id % 4));
    } else if (type == u"CBZ") {
        file.content = makeStoredZip({{QStringLiteral("page-001.jpg"), makeJpeg(QSize(16, 24), QColor(Qt::darkCyan))}});
    } else {
        // The 60 zero bytes put the marker at offset 60, where a Mobipocket file carries its type
        // and creator.
        file.content = QByteArray(60, '\0') + "BOOKMOBI" + book.title.toUtf8();
    }
    // Has to follow the content, which it hashes. A test that changes the content later has to
    // renew the digest as well.
    if (withDigest)
        file.digest = QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Md5).toHex());
    return file;
}

// The editions of a book: mostly EPUB, some PDF, some both, and some that only a type the
// client cannot read (or whose readable edition is not the primary one).
void addFiles(Dice &dice, FakeBook &book, qint64 &nextFileId)
{
    struct Layout {
        int weight;
        QStringList types; // the first is primary
    };
    static const QList<Layout> layouts = {
        {55, {u"EPUB"_s}},          {15, {u"PDF"_s}}, {10, {u"EPUB"_s, u"PDF"_s}},
        {5, {u"PDF"_s, u"EPUB"_s}}, {5, {u"CBZ"_s}},  {5, {u"MOBI"_s, u"EPUB"_s}},
        {5, {u"MOBI"_s}},
    };
    // The weights add up to 100, one for each value of the roll. A roll of 72 fails 55 and becomes
    // 17, fails 15 and becomes 2, and then takes the EPUB and PDF pair with weight 10. If they
    // added up to less, the leftover rolls would fall to the first layout.
    int roll = dice.below(100);
    const Layout *layout = &layouts.first();
    for (const Layout &candidate : layouts) {
        if (roll < candidate.weight) {
            layout = &candidate;
            break;
        }
        roll -= candidate.weight;
    }
    // nextFileId is a reference that runs on from book to book, so file ids do not repeat within a
    // generated library. About one file in ten gets no digest.
    for (qsizetype i = 0; i < layout->types.size(); ++i) {
        const QString suffix = i == 0 ? QString() : QStringLiteral(" (edition %1)").arg(i + 1);
        book.files.append(makeFile(book, nextFileId++, layout->types[i], i == 0, suffix, !dice.chance(10)));
    }
}

// Categories, tags and shelves, each at most once.
void addFacets(Dice &dice, FakeBook &book, const QList<FakeShelf> &shelves)
{
    // Up to three draws. A repeated category is dropped and not drawn again, so a book can end up
    // with fewer than the count drawn.
    for (int c = dice.below(4); c > 0; --c) {
        const QString category = dice.pick(kCategories);
        if (!book.categories.contains(category))
            book.categories.append(category);
    }
    for (int t = dice.below(3); t > 0; --t) {
        const QString tag = dice.pick(kTags);
        if (!book.tags.contains(tag))
            book.tags.append(tag);
    }
    for (const FakeShelf &shelf : shelves) {
        if (dice.chance(20))
            book.shelfIds.append(shelf.id);
    }
}

void addStatus(Dice &dice, FakeBook &book)
{
    // Of 100 rolls, 50 give unread, 25 reading, 15 read and 10 no status. Only reading and read
    // books get a last read time, which lies at least a day after addedOn, so addedOn must be set
    // before.
    const int roll = dice.below(100);
    if (roll < 50) {
        book.readStatus = QStringLiteral("UNREAD");
    } else if (roll < 75) {
        book.readStatus = QStringLiteral("READING");
        book.readProgress = dice.between(5, 95) + (dice.chance(50) ? 0.5 : 0.0);
        book.lastReadTime = book.addedOn.addSecs(qint64(dice.between(1, 90)) * 86400);
    } else if (roll < 90) {
        book.readStatus = QStringLiteral("READ");
        book.readProgress = 100;
        book.lastReadTime = book.addedOn.addSecs(qint64(dice.between(1, 200)) * 86400);
    } // else: the server has no status for the book
}

void addDetails(Dice &dice, FakeBook &book)
{
    if (dice.chance(20))
        book.subtitle = QStringLiteral("A Novel");
    if (dice.chance(20))
        book.personalRating = dice.between(1, 5);
    if (dice.chance(70))
        book.publisher = dice.pick(kPublishers);
    const int language = dice.below(10);
    if (language < 8)
        book.language = QStringLiteral("en");
    else if (language == 8)
        book.language = QStringLiteral("de");
    // Built from the id so that books differ: book 1 gets 978 and 1000007919, which is 13 digits.
    if (dice.chance(80))
        book.isbn13 = QStringLiteral("978%1").arg(1000000000 + book.id * 7919, 10, 10, QLatin1Char('0'));
    if (dice.chance(30))
        book.isbn10 = QStringLiteral("%1").arg(100000000 + book.id * 31, 9, 10, QLatin1Char('0')) + QLatin1Char('X');
    const int year = 1950 + dice.below(74);
    // Of ten rolls seven give a full date, one the bare year and two nothing. The day stops at 28,
    // so that it exists in every month.
    const int published = dice.below(10);
    if (published < 7)
        book.publishedDate = QDate(year, 1 + dice.below(12), 1 + dice.below(28)).toString(Qt::ISODate);
    else if (published == 7)
        book.publishedDate = QString::number(year);
    if (dice.chance(80))
        book.pageCount = dice.between(80, 900);
    // One book in four has no description. The others cover plain text, HTML and plain text with
    // an entity in it. The HTML form escapes the title, since some titles contain an ampersand.
    switch (dice.below(4)) {
    case 0:
        book.description = QStringLiteral("A quiet novel about %1.").arg(book.title);
        break;
    case 1:
        book.description =
            QStringLiteral("<p>%1 begins <b>here</b>.</p><p>Then it goes on.</p>").arg(book.title.toHtmlEscaped());
        break;
    case 2:
        book.description = QStringLiteral("Salt &amp; smoke, and %1.").arg(book.title);
        break;
    default:
        break;
    }
    book.isPhysical = dice.chance(5);
    // Dividing by 10.0 gives ratings in tenths, 3.0 to 5.0 for the first three sources and 1.0 to
    // 10.0 for the last. The third value may be absent. A book can collect several ratings or
    // none.
    if (dice.chance(50))
        book.ratings.append({QStringLiteral("goodreads"), dice.between(30, 50) / 10.0, dice.between(1, 5000)});
    if (dice.chance(30))
        book.ratings.append({QStringLiteral("amazon"), dice.between(30, 50) / 10.0,
                             dice.chance(80) ? std::optional<int>(dice.between(1, 900)) : std::nullopt});
    if (dice.chance(10))
        book.ratings.append({QStringLiteral("hardcover"), dice.between(30, 50) / 10.0, std::nullopt});
    if (dice.chance(5))
        book.ratings.append({QStringLiteral("ranobedb"), dice.between(10, 100) / 10.0, std::nullopt});
}

} // namespace

const FakeBookFile *FakeBook::primaryFile() const
{
    const auto it = std::find_if(files.begin(), files.end(), [](const FakeBookFile &file) { return file.isPrimary; });
    return it == files.end() ? nullptr : &*it;
}

const FakeBookFile *FakeBook::file(qint64 fileId) const
{
    const auto it =
        std::find_if(files.begin(), files.end(), [&](const FakeBookFile &file) { return file.id == fileId; });
    return it == files.end() ? nullptr : &*it;
}

bool FakeBook::hasFileType(const QString &type) const
{
    return std::any_of(files.begin(), files.end(),
                       [&](const FakeBookFile &file) { return file.bookType.compare(type, Qt::CaseInsensitive) == 0; });
}

FakeLibrary FakeLibrary::generate(const FakeLibraryOptions &options)
{
    Dice dice(options.seed);
    FakeLibrary library;

    // At least one library and, further down, one author are made whatever the options say,
    // because the picks below need a list that is not empty.
    for (int i = 0; i < std::max(options.libraryCount, 1); ++i) {
        FakeLibraryRecord record;
        record.id = i + 1;
        record.name = numbered(kLibraryNames, i, QStringLiteral("Library %1"));
        if (i != 2) { // one library without an icon
            record.icon = numbered(kLibraryIcons, i, QStringLiteral("book"));
            record.iconType = QStringLiteral("LUCIDE");
        }
        record.allowedFormats = i == 1 ? QStringList{u"CBZ"_s, u"PDF"_s} : QStringList{u"EPUB"_s, u"PDF"_s, u"MOBI"_s};
        library.libraries.append(record);
    }

    QSet<QString> authorNames;
    // The second condition ends the loop once each of the 12 * 10 names is taken, so a request for
    // more than 120 authors yields 120.
    while (library.authors.size() < std::max(options.authorCount, 1) &&
           authorNames.size() < kFirstNames.size() * kLastNames.size()) {
        const QString name = dice.pick(kFirstNames) + QLatin1Char(' ') + dice.pick(kLastNames);
        if (authorNames.contains(name))
            continue;
        authorNames.insert(name);
        library.authors.append({101 + library.authors.size(), name, dice.chance(30)});
    }

    for (int i = 0; i < options.shelfCount; ++i) {
        FakeShelf shelf;
        shelf.id = 11 + i;
        shelf.name = numbered(kShelfNames, i, QStringLiteral("Shelf %1"));
        // Icons go round in threes: a named icon, inline SVG, none.
        if (i % 3 == 0) {
            shelf.icon = i == 0 ? QStringLiteral("heart") : QStringLiteral("bookmark");
            shelf.iconType = QStringLiteral("LUCIDE");
        } else if (i % 3 == 1) {
            shelf.icon = QStringLiteral("<svg/>");
            shelf.iconType = QStringLiteral("CUSTOM_SVG");
        }
        shelf.isPublic = i == 1;
        library.shelves.append(shelf);
    }

    // The first three shelves set one condition each for isOnMagicShelf, the last one two: unread
    // and in the first library. Values left empty put no condition on a book.
    library.magicShelves = {
        {31,
         QStringLiteral("Currently Reading"),
         QStringLiteral("book-open"),
         QStringLiteral("LUCIDE"),
         false,
         QStringLiteral("READING"),
         {},
         {},
         {}},
        {32, QStringLiteral("Fantasy"), {}, {}, true, {}, QStringLiteral("Fantasy"), {}, {}},
        {33,
         QStringLiteral("PDFs"),
         QStringLiteral("file-text"),
         QStringLiteral("LUCIDE"),
         false,
         {},
         {},
         QStringLiteral("PDF"),
         {}},
        {34,
         QStringLiteral("Unread in ") + library.libraries.first().name,
         {},
         {},
         false,
         QStringLiteral("UNREAD"),
         {},
         {},
         library.libraries.first().id},
    };

    struct Series {
        QString name;
        QString author;
        int count = 0;
    };
    QList<Series> series;
    for (int i = 0; i < options.seriesCount; ++i)
        series.append({numbered(kSeriesNames, i, QStringLiteral("Series %1")), dice.pick(library.authors).name, 0});

    const QDateTime start(QDate(2023, 1, 1), QTime(8, 0), Qt::UTC);
    qint64 nextFileId = 5001;
    for (int i = 0; i < options.bookCount; ++i) {
        FakeBook book;
        book.id = i + 1;
        book.title = makeTitle(dice, book.id);
        book.libraryId = dice.pick(library.libraries).id;
        // Each book falls within its own day after start, so addedOn rises with the id. For book 3
        // (i = 2) that is 172800 to 259199 seconds after start. Odd ids add 1 to 999 milliseconds,
        // even ones stay on whole seconds.
        book.addedOn =
            start.addSecs(qint64(i) * 86400 + dice.below(86400)).addMSecs(book.id % 2 ? dice.between(1, 999) : 0);

        if (!series.isEmpty() && dice.chance(30)) {
            // Taken by reference, so that the count carries over to the next book and the series
            // is numbered 1, 2, 3 in id order. An extra half turns 2 into 2.5, still below the
            // next whole number.
            Series &chosen = series[dice.below(int(series.size()))];
            ++chosen.count;
            book.seriesName = chosen.name;
            book.seriesNumber = chosen.count + (dice.chance(10) ? 0.5 : 0.0);
            book.authors.append(chosen.author);
        }
        const int authorCount = dice.chance(20) ? dice.between(2, 3) : 1;
        while (book.authors.size() < authorCount) {
            const QString name = dice.pick(library.authors).name;
            if (!book.authors.contains(name))
                book.authors.append(name);
        }
        addFacets(dice, book, library.shelves);
        addStatus(dice, book);
        // Of 100 rolls 80 give a full cover, 10 a thumbnail only and 10 none. About one cover in
        // twenty has no update time.
        const int cover = dice.below(100);
        book.cover = cover < 80 ? FakeCover::full : cover < 90 ? FakeCover::thumbnailOnly : FakeCover::none;
        if (book.cover != FakeCover::none && !dice.chance(5))
            book.coverUpdatedOn = book.addedOn.addSecs(3600);
        addDetails(dice, book);
        // Comes after the title and authors are set, because the generated EPUB contains both.
        addFiles(dice, book, nextFileId);
        library.books.append(book);
    }
    return library;
}

// Gives a pointer for editing the book in place; adding or removing books can invalidate it.
FakeBook *FakeLibrary::book(qint64 id)
{
    const auto it = std::find_if(books.begin(), books.end(), [&](const FakeBook &book) { return book.id == id; });
    return it == books.end() ? nullptr : &*it;
}

const FakeBook *FakeLibrary::book(qint64 id) const
{
    return const_cast<FakeLibrary *>(this)->book(id);
}

const FakeLibraryRecord *FakeLibrary::library(qint64 id) const
{
    const auto it = std::find_if(libraries.begin(), libraries.end(),
                                 [&](const FakeLibraryRecord &library) { return library.id == id; });
    return it == libraries.end() ? nullptr : &*it;
}

const FakeShelf *FakeLibrary::shelf(qint64 id) const
{
    const auto it =
        std::find_if(shelves.begin(), shelves.end(), [&](const FakeShelf &shelf) { return shelf.id == id; });
    return it == shelves.end() ? nullptr : &*it;
}

const FakeMagicShelf *FakeLibrary::magicShelf(qint64 id) const
{
    const auto it = std::find_if(magicShelves.begin(), magicShelves.end(),
                                 [&](const FakeMagicShelf &shelf) { return shelf.id == id; });
    return it == magicShelves.end() ? nullptr : &*it;
}

// The conditions the shelf sets must all hold, and a shelf that sets none takes in every book. A
// book with no status counts as unread, the same as in FakeBookQuery::matches.
bool FakeLibrary::isOnMagicShelf(const FakeBook &book, const FakeMagicShelf &shelf) const
{
    if (shelf.readStatus) {
        const QString status = book.readStatus.value_or(QStringLiteral("UNREAD"));
        if (status != *shelf.readStatus)
            return false;
    }
    if (shelf.category && !book.categories.contains(*shelf.category))
        return false;
    if (shelf.fileType && !book.hasFileType(*shelf.fileType))
        return false;
    return !shelf.libraryId || book.libraryId == *shelf.libraryId;
}

int FakeLibrary::shelfBookCount(qint64 shelfId) const
{
    // Counted afresh on each call, so it follows a test's edits to shelfIds. An unknown shelf
    // gives 0.
    return int(std::count_if(books.begin(), books.end(),
                             [&](const FakeBook &book) { return book.shelfIds.contains(shelfId); }));
}

QStringList FakeLibrary::seriesNames() const
{
    QStringList names;
    for (const FakeBook &book : books) {
        if (book.seriesName && !names.contains(*book.seriesName))
            names.append(*book.seriesName);
    }
    // Sorts by character code, so capitals come before small letters.
    std::sort(names.begin(), names.end());
    return names;
}

bool FakeLibrary::isReadable(const FakeBook &book)
{
    // Looks at every file and not only the primary one, so a MOBI with an EPUB beside it counts.
    return book.hasFileType(QStringLiteral("EPUB")) || book.hasFileType(QStringLiteral("PDF"));
}

FakeBook readableBook(qint64 id, const QString &title, const QString &extension, QByteArray content)
{
    // The file id is ten times the book id, so books with different ids get different file ids.
    // Library 1 is the one homeLibrary makes. The time is the same for each book, so sorting by
    // addedOn falls back to the id.
    FakeBook book;
    book.id = id;
    book.title = title;
    book.authors = {u"Ada Writer"_s};
    book.libraryId = 1;
    book.addedOn = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    FakeBookFile file;
    file.id = id * 10;
    file.fileName = title + u"."_s + extension;
    file.bookType = extension.toUpper();
    file.extension = extension;
    file.isPrimary = true;
    file.content = std::move(content);
    book.files = {file};
    return book;
}

FakeLibrary homeLibrary(QList<FakeBook> books)
{
    // The books should carry library id 1, as those from readableBook do, to belong to the one
    // library here. Authors and shelves are not filled in.
    FakeLibrary library;
    FakeLibraryRecord home;
    home.id = 1;
    home.name = u"Home"_s;
    home.allowedFormats = {u"EPUB"_s, u"PDF"_s};
    library.libraries = {home};
    library.books = std::move(books);
    return library;
}

} // namespace tobrin::test

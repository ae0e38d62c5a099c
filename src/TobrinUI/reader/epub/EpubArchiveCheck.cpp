#include "EpubArchiveCheck.h"

#include "EpubDocumentWeigher.h"
#include "EpubZipReader.h"

#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <functional>
#include <map>

namespace tobrin {

namespace {

using Entry = EpubZipReader::Entry;

const QString containerPath = QStringLiteral("META-INF/container.xml");
// Read by the page's book library beside the container when it is there.
const QString displayOptionsPath = QStringLiteral("META-INF/com.apple.ibooks.display-options.xml");
// The container and the package are read whole, up to this; a larger one is no package.
constexpr qint64 packageDocumentBytes = 16 * 1024 * 1024;
constexpr qint64 megabyte = 1024 * 1024;

// The entry the page's zip library finds under `name`: the last one of that name.
const Entry *entryNamed(const std::vector<Entry> &entries, const QString &name)
{
    const auto found = std::find_if(entries.rbegin(), entries.rend(), [&](const Entry &e) { return e.name == name; });
    return found == entries.rend() ? nullptr : &*found;
}

std::optional<QByteArray> documentOf(EpubZipReader &zip, const Entry *entry, const CancellationToken &cancel)
{
    if (!entry)
        return std::nullopt;
    const std::optional<qint64> start = zip.dataStart(*entry);
    if (!start)
        return std::nullopt;
    EpubZipReader::Unpacked document = zip.unpack(*entry, *start, packageDocumentBytes, cancel, true);
    if (document.damaged || document.size > packageDocumentBytes)
        return std::nullopt;
    return document.bytes;
}

// The value of `attribute` on every element named `element` (inside the first `within`, when one
// is named), in document order; none when the document is not well-formed XML. Nothing is
// fetched: an external entity stays unresolved.
std::optional<QStringList> attributeValues(const QByteArray &document, const QString &element, const QString &attribute,
                                           const QString &within = {})
{
    QXmlStreamReader reader(document);
    QStringList values;
    int depthInside = within.isEmpty() ? 1 : 0;
    bool leftWithin = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (depthInside > 0)
                ++depthInside;
            else if (!leftWithin && reader.name() == within)
                depthInside = 1;
            if (depthInside > 1 && reader.name() == element)
                values << reader.attributes().value(attribute).toString();
        } else if (token == QXmlStreamReader::EndElement && depthInside > 0 && !within.isEmpty()) {
            if (--depthInside == 0)
                leftWithin = true;
        }
    }
    if (reader.hasError())
        return std::nullopt;
    return values;
}

// How long `document` grows when the entities its own declarations define are expanded; counted
// up to just past `limit`.
qint64 expandedLength(const QByteArray &document, qint64 limit)
{
    static const QRegularExpression declares(QStringLiteral("<!ENTITY"), QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(document);
    if (!text.contains(declares))
        return text.size();
    const QHash<QString, std::int64_t> lengths = expandedEntityLengths(text, limit);
    static const QRegularExpression reference(QStringLiteral(R"(&([^\s&;#]+);)"));
    qint64 total = text.size();
    for (auto found = reference.globalMatch(text); found.hasNext() && total <= limit;) {
        const QRegularExpressionMatch match = found.next();
        const auto length = lengths.constFind(match.captured(1));
        if (length != lengths.constEnd())
            total += *length - match.capturedLength(0);
    }
    return total;
}

QString quotedName(const QString &name)
{
    return QStringLiteral("“") + name.left(200) + QStringLiteral("”");
}

// The refusal of a package or contents document that grows past what the page parses.
std::optional<QString> refusalOfDocument(const QString &name, const QByteArray &document)
{
    if (expandedLength(document, packageDocumentBytes) <= packageDocumentBytes)
        return std::nullopt;
    return QStringLiteral("This book can’t be opened: its file %1 grows to more than %2 MB when it is read.")
        .arg(quotedName(name))
        .arg(packageDocumentBytes / megabyte);
}

// The names under which the page may ask the zip for `href`, written in a document in
// `directory`: resolved against it, with and without its percent-encoding and its fragment.
QSet<QString> namesOf(const QString &directory, const QString &href)
{
    QString path = href;
    if (!path.startsWith(u'/') && !directory.isEmpty())
        path = directory + u'/' + path;
    path = QDir::cleanPath(path);
    if (path.startsWith(u'/'))
        path.remove(0, 1);
    QSet<QString> names;
    for (const QString &spelling : {path, QUrl::fromPercentEncoding(path.toUtf8())}) {
        names << spelling;
        names << spelling.section(u'#', 0, 0).section(u'?', 0, 0);
    }
    return names;
}

// The entries the page reads: the container, the package it names and everything the package's
// manifest lists; none when the container or the package cannot be read. A package or contents
// document whose entities would grow it past what the page parses gives `refusal` instead. The
// names the manifest gives a type the page lays out or draws are added to `documents`.
std::optional<QSet<QString>> namesTheBookReads(EpubZipReader &zip, const CancellationToken &cancel,
                                               std::optional<QString> &refusal, QSet<QString> &documents,
                                               QSet<QString> &sheets)
{
    const std::vector<Entry> &entries = *zip.entries();
    const std::optional<QByteArray> container = documentOf(zip, entryNamed(entries, containerPath), cancel);
    if (!container)
        return std::nullopt;
    const std::optional<QStringList> rootfiles =
        attributeValues(*container, QStringLiteral("rootfile"), QStringLiteral("full-path"));
    if (!rootfiles || rootfiles->isEmpty() || rootfiles->first().isEmpty())
        return std::nullopt;
    QSet<QString> names = namesOf({}, rootfiles->first());
    std::optional<QByteArray> package;
    QString packageName;
    for (const QString &name : names) {
        if ((package = documentOf(zip, entryNamed(entries, name), cancel))) {
            packageName = name;
            break;
        }
    }
    if (!package)
        return std::nullopt;
    // Weighed before anything parses it, here or in the page.
    if ((refusal = refusalOfDocument(packageName, *package)))
        return std::nullopt;
    const QString item = QStringLiteral("item");
    const QString manifestElement = QStringLiteral("manifest");
    const std::optional<QStringList> manifest =
        attributeValues(*package, item, QStringLiteral("href"), manifestElement);
    const std::optional<QStringList> types =
        attributeValues(*package, item, QStringLiteral("media-type"), manifestElement);
    const std::optional<QStringList> properties =
        attributeValues(*package, item, QStringLiteral("properties"), manifestElement);
    if (!manifest || !types || !properties)
        return std::nullopt;
    // Hrefs are resolved against the package's folder as written, and decoded afterwards.
    const QString packagePath = QDir::cleanPath(rootfiles->first());
    const QString directory = packagePath.left(std::max<qsizetype>(0, packagePath.lastIndexOf(u'/')));
    for (qsizetype index = 0; index < manifest->size(); ++index) {
        const QString &href = manifest->at(index);
        if (href.isEmpty() || href.contains(QLatin1String("://")))
            continue;
        const QSet<QString> spellings = namesOf(directory, href);
        names.unite(spellings);
        if (EpubDocumentWeigher::weighs({}, types->value(index)))
            documents.unite(spellings);
        else if (types->value(index).trimmed().toLower() == u"text/css")
            sheets.unite(spellings);
        // The contents are parsed by the page as the package is, before any chapter shows.
        const bool contents = types->value(index) == u"application/x-dtbncx+xml" ||
            properties->value(index).split(u' ', Qt::SkipEmptyParts).contains(QStringLiteral("nav"));
        if (!contents)
            continue;
        for (const QString &name : spellings) {
            if (const std::optional<QByteArray> document = documentOf(zip, entryNamed(entries, name), cancel)) {
                if ((refusal = refusalOfDocument(name, *document)))
                    return std::nullopt;
                break;
            }
        }
    }
    names << containerPath << displayOptionsPath;
    return names;
}

// The weighing a record of measured entries was written by; a record of an earlier one (which
// did not count what documents draw of one another, nor drawings written in entities or copies
// naming their own document's file) is measured again.
constexpr int weighing = 3;

// A document as it was weighed alone, for what it draws of the book's other documents.
struct Weighed {
    bool heavy = false;
    std::int64_t drawn = 0;
    QHash<QByteArray, std::int64_t> drawnByID;
    std::vector<EpubDocumentWeigher::Reference> references;
    std::vector<EpubDocumentWeigher::SheetUse> sheets;
};

// The style sheets one document may read in all, each copy counted: far beyond the few a book's
// chapter links, and far below the gigabytes one sheet linked with thousands of media queries,
// or imported thousands of times, makes the page hold.
constexpr qint64 sheetBytesRead = 32 * megabyte;

// Whether `name` is a style sheet of the book (by its type in the package, or its name).
bool isSheet(const QString &name, const QSet<QString> &sheets)
{
    return sheets.contains(name) || name.endsWith(QLatin1String(".css"), Qt::CaseInsensitive);
}

// The entry named `file` as a document in `from` writes it, among `known`.
template<typename Map>
auto entryWritten(const Map &known, const QString &from, const QByteArray &file)
{
    const QString directory = from.left(std::max<qsizetype>(0, from.lastIndexOf(u'/')));
    for (const QString &name : namesOf(directory, QString::fromUtf8(file))) {
        if (const auto found = known.find(name); found != known.end())
            return found;
    }
    return known.end();
}

// The documents that read more of the book's style sheets than the page holds: each sheet by its
// size, as many times as the document links (differently) or imports it, with the sheets it
// imports in turn.
QSet<QString> heavyBySheets(const std::map<QString, Weighed> &documents,
                            const std::map<QString, std::vector<EpubDocumentWeigher::SheetUse>> &sheets,
                            const QHash<QString, qint64> &sizes)
{
    const qint64 cap = sheetBytesRead + 1;
    std::map<QString, qint64> costs;
    QSet<QString> visiting;
    std::function<qint64(const QString &, const std::vector<EpubDocumentWeigher::SheetUse> &, qint64)> costOf;
    costOf = [&](const QString &from, const std::vector<EpubDocumentWeigher::SheetUse> &uses, qint64 own) -> qint64 {
        qint64 total = own;
        for (const EpubDocumentWeigher::SheetUse &use : uses) {
            const auto size = entryWritten(sizes, from, use.file);
            if (size == sizes.end() || total >= cap)
                continue;
            const QString &name = size.key();
            qint64 each = 0;
            if (const auto known = costs.find(name); known != costs.end()) {
                each = known->second;
            } else if (!visiting.contains(name)) {
                visiting.insert(name);
                const auto imports = sheets.find(name);
                each = imports == sheets.end() ? *size : costOf(name, imports->second, *size);
                visiting.remove(name);
                costs[name] = each;
            }
            total = each > 0 && use.times > (cap - total) / each ? cap : total + each * use.times;
        }
        return std::min(total, cap);
    };
    QSet<QString> heavy;
    for (const auto &[name, document] : documents) {
        if (!document.sheets.empty() && costOf(name, document.sheets, 0) > sheetBytesRead)
            heavy.insert(name);
    }
    return heavy;
}

// The documents that are past what the page draws once what they draw of one another is
// counted: a picture of a document drawn once, each copy (`<use>`, `<object>`…) of it or of one
// of its elements drawn anew, and any that draws a document past the limits is past them too.
QSet<QString> heavyAcrossDocuments(const std::map<QString, Weighed> &documents)
{
    const std::int64_t cap = EpubDocumentLimits{}.drawnElements + 1;
    const auto targetOf = [&](const QString &from,
                              const QByteArray &file) -> const std::pair<const QString, Weighed> * {
        const auto found = entryWritten(documents, from, file);
        return found == documents.end() ? nullptr : &*found;
    };
    struct Total {
        std::int64_t drawn = 0; // of other documents
        bool heavy = false;
    };
    QHash<QString, Total> totals;
    QSet<QString> visiting;
    std::function<Total(const std::pair<const QString, Weighed> &)> totalOf;
    totalOf = [&](const std::pair<const QString, Weighed> &document) -> Total {
        if (const auto known = totals.constFind(document.first); known != totals.constEnd())
            return *known;
        if (visiting.contains(document.first))
            return {}; // a document drawing itself draws nothing more
        visiting.insert(document.first);
        Total total{0, document.second.heavy};
        for (const EpubDocumentWeigher::Reference &reference : document.second.references) {
            const auto *target = targetOf(document.first, reference.file);
            if (!target || target == &document)
                continue;
            const Total inside = totalOf(*target);
            const auto byID = target->second.drawnByID.constFind(reference.fragment);
            const std::int64_t own = reference.fragment.isEmpty() || byID == target->second.drawnByID.constEnd()
                ? target->second.drawn
                : *byID;
            const std::int64_t each = std::min(cap, own + inside.drawn);
            const std::int64_t times = std::max<std::int64_t>(1, std::min(cap, reference.copies));
            total.drawn = std::min(cap, total.drawn + (each > 0 && times > cap / each ? cap : each * times));
            total.heavy = total.heavy || inside.heavy;
        }
        total.heavy = total.heavy || document.second.drawn + total.drawn >= cap;
        visiting.remove(document.first);
        totals.insert(document.first, total);
        return total;
    };
    QSet<QString> heavy;
    for (const auto &document : documents) {
        if (totalOf(document).heavy)
            heavy.insert(document.first);
    }
    return heavy;
}

// Where an entry's local header and data lie in the file.
struct Span {
    qint64 begin = 0;
    qint64 dataStart = 0;
    qint64 end = 0;
    const Entry *entry = nullptr;
};

QString quoted(const Entry &entry)
{
    return quotedName(entry.name);
}

} // namespace

QByteArray measuredEntriesJson(const std::vector<EpubMeasuredEntry> &entries)
{
    QJsonArray list;
    for (const EpubMeasuredEntry &entry : entries) {
        list.append(QJsonObject{{QStringLiteral("name"), entry.name},
                                {QStringLiteral("method"), entry.method},
                                {QStringLiteral("start"), entry.dataStart},
                                {QStringLiteral("end"), entry.dataEnd},
                                {QStringLiteral("size"), entry.size},
                                {QStringLiteral("damaged"), entry.damaged},
                                {QStringLiteral("heavy"), entry.heavy}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("entries"), list}, {QStringLiteral("weighed"), weighing}})
        .toJson(QJsonDocument::Compact);
}

bool measuredEntriesWeighed(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    return document.isObject() && document.object().value(QStringLiteral("weighed")).toInt() == weighing;
}

std::optional<std::vector<EpubMeasuredEntry>> measuredEntriesFromJson(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject() || !document.object().value(QStringLiteral("entries")).isArray())
        return std::nullopt;
    std::vector<EpubMeasuredEntry> entries;
    for (const QJsonValue &value : document.object().value(QStringLiteral("entries")).toArray()) {
        const QJsonObject object = value.toObject();
        EpubMeasuredEntry entry;
        entry.name = object.value(QStringLiteral("name")).toString();
        entry.method = quint16(object.value(QStringLiteral("method")).toInt(-1));
        entry.dataStart = object.value(QStringLiteral("start")).toInteger(-1);
        entry.dataEnd = object.value(QStringLiteral("end")).toInteger(-1);
        entry.size = object.value(QStringLiteral("size")).toInteger(-1);
        entry.damaged = object.value(QStringLiteral("damaged")).toBool();
        entry.heavy = object.value(QStringLiteral("heavy")).toBool();
        if (entry.name.isEmpty() || entry.dataStart < 0 || entry.dataEnd < entry.dataStart || entry.size < 0)
            return std::nullopt;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<QString> EpubArchiveCheck::refusal(const QString &path, const Limits &limits,
                                                 const CancellationToken &cancel)
{
    return measure(path, limits, cancel).refusal;
}

EpubArchiveCheck::Outcome EpubArchiveCheck::measure(const QString &path, const Limits &limits,
                                                    const CancellationToken &cancel)
{
    EpubZipReader zip(path);
    if (!zip.entries()) {
        // A zip that the page's own zip library would read otherwise than the directory says.
        switch (zip.directoryFault()) {
        case EpubZipReader::DirectoryFault::countDiffers:
            return Outcome{QStringLiteral("This book can’t be opened: its list of files doesn’t hold as many files as "
                                          "the book says."),
                           {}};
        case EpubZipReader::DirectoryFault::bytesBefore:
            return Outcome{QStringLiteral("This book can’t be opened: other data come before its files."), {}};
        case EpubZipReader::DirectoryFault::none:
        case EpubZipReader::DirectoryFault::unreadable:
            return {}; // the page says what it cannot read
        }
    }
    cancel.throwIfCancelled();
    std::optional<QString> refusal;
    QSet<QString> documents;
    QSet<QString> sheets;
    const std::optional<QSet<QString>> read = namesTheBookReads(zip, cancel, refusal, documents, sheets);
    if (refusal)
        return Outcome{refusal, {}};

    std::vector<Span> spans;
    for (const Entry &entry : *zip.entries()) {
        if (read && !read->contains(entry.name))
            continue;
        // An entry without its local header cannot be read by the page either.
        if (const std::optional<qint64> start = zip.dataStart(entry))
            spans.push_back({qint64(entry.localHeaderOffset), *start, zip.dataEnd(entry, *start), &entry});
    }

    // Entries that share their data would unpack the same bytes again and again.
    std::stable_sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.begin < b.begin; });
    const Span *furthest = nullptr;
    for (const Span &span : spans) {
        if (furthest && span.begin < furthest->end) {
            return Outcome{QStringLiteral("This book can’t be opened: its files %1 and %2 share their data.")
                               .arg(quoted(*furthest->entry), quoted(*span.entry)),
                           {}};
        }
        if (!furthest || span.end > furthest->end)
            furthest = &span;
    }

    qint64 budgetLeft = limits.totalInflatedBytes;
    QHash<QString, EpubMeasuredEntry> measured;
    std::map<QString, Weighed> weighed;
    std::map<QString, std::vector<EpubDocumentWeigher::SheetUse>> imports;
    for (const Span &span : spans) {
        cancel.throwIfCancelled();
        const qint64 cap = std::min<qint64>(limits.entryBytes, budgetLeft);
        // A document is weighed as it unpacks, here where its bytes pass anyway, so that the page
        // knows before it reads it whether it can lay it out.
        const bool document = documents.contains(span.entry->name) || EpubDocumentWeigher::weighs(span.entry->name);
        const bool sheet = !document && isSheet(span.entry->name, sheets);
        EpubDocumentWeigher weigher({}, sheet);
        weigher.setName(span.entry->name);
        const EpubZipReader::Unpacked unpacked = document || sheet
            ? zip.unpackInto(*span.entry, span.dataStart, cap, cancel,
                             [&weigher](const char *data, qint64 size) {
                                 weigher.add(data, size);
                                 return true;
                             })
            : zip.unpack(*span.entry, span.dataStart, cap, cancel);
        EpubMeasuredEntry entry{span.entry->name, span.entry->method, span.dataStart, span.end, unpacked.size, false};
        entry.heavy = document && !unpacked.damaged && weigher.pastLimits();
        if (!unpacked.damaged && entryNamed(*zip.entries(), span.entry->name) == span.entry) {
            if (document) {
                weighed[span.entry->name] = Weighed{entry.heavy, weigher.weight().drawnElements, weigher.drawnByID(),
                                                    weigher.references(), weigher.sheets()};
            } else if (sheet && !weigher.sheets().empty()) {
                imports[span.entry->name] = weigher.sheets();
            }
        }
        if (unpacked.damaged && unpacked.size <= cap) {
            entry.damaged = true;
        } else if (unpacked.size > limits.entryBytes) {
            return Outcome{QStringLiteral("This book can’t be opened: its file %1 unpacks to more than %2 MB.")
                               .arg(quoted(*span.entry))
                               .arg(limits.entryBytes / megabyte),
                           {}};
        } else if (span.entry->method != 0) { // a stored entry has nothing to inflate
            if (unpacked.size > budgetLeft) {
                return Outcome{QStringLiteral("This book can’t be opened: its files unpack to more than %1 MB in all.")
                                   .arg(limits.totalInflatedBytes / megabyte),
                               {}};
            }
            budgetLeft -= unpacked.size;
        }
        // Of entries sharing a name, the one the directory lists last is the one read.
        const Entry *listed = entryNamed(*zip.entries(), span.entry->name);
        if (listed == span.entry)
            measured.insert(entry.name, entry);
    }
    QHash<QString, qint64> sizes;
    for (const EpubMeasuredEntry &entry : std::as_const(measured)) {
        if (!entry.damaged)
            sizes.insert(entry.name, entry.size);
    }
    for (const QString &name : heavyAcrossDocuments(weighed) + heavyBySheets(weighed, imports, sizes)) {
        if (const auto found = measured.find(name); found != measured.end())
            found->heavy = true;
    }
    Outcome outcome;
    for (const Entry &entry : *zip.entries()) {
        if (const auto found = measured.constFind(entry.name);
            found != measured.constEnd() && entryNamed(*zip.entries(), entry.name) == &entry)
            outcome.entries.push_back(*found);
    }
    return outcome;
}

} // namespace tobrin

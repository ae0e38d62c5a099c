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

// How long `document` grows when the entities its own declarations define are expanded, worked
// out from the declarations rather than by parsing (a parser expands them where nothing can
// interrupt it, and a few lines of declarations grow to gigabytes); counted up to just past
// `limit`. Entities nested deeper than any real document nests them count as past it.
qint64 expandedLength(const QByteArray &document, qint64 limit)
{
    static const QRegularExpression declares(QStringLiteral("<!ENTITY"), QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(document);
    if (!text.contains(declares))
        return text.size();
    static const QRegularExpression declaration(
        QStringLiteral(R"re(<!ENTITY\s+([^\s%>]+)\s+(?:"([^"]*)"|'([^']*)'))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression reference(QStringLiteral(R"(&([^\s&;#]+);)"));
    constexpr int deepest = 64;
    QHash<QString, QString> declared;
    for (auto found = declaration.globalMatch(text); found.hasNext();) {
        const QRegularExpressionMatch match = found.next();
        if (!declared.contains(match.captured(1)))
            declared.insert(match.captured(1), match.capturedStart(2) >= 0 ? match.captured(2) : match.captured(3));
    }
    QHash<QString, qint64> lengths;
    QSet<QString> expanding;
    std::function<qint64(const QString &, int)> lengthOf;
    const auto entityLength = [&](const QString &name, int depth) -> qint64 {
        const auto value = declared.constFind(name);
        if (value == declared.constEnd())
            return name.size() + 2;
        if (const auto known = lengths.constFind(name); known != lengths.constEnd())
            return *known;
        // An entity that refers to itself is no document at all.
        if (expanding.contains(name) || depth > deepest)
            return limit + 1;
        expanding.insert(name);
        const qint64 length = std::min(limit + 1, lengthOf(*value, depth + 1));
        expanding.remove(name);
        lengths.insert(name, length);
        return length;
    };
    lengthOf = [&](const QString &value, int depth) {
        qint64 total = value.size();
        for (auto found = reference.globalMatch(value); found.hasNext() && total <= limit;) {
            const QRegularExpressionMatch match = found.next();
            total += entityLength(match.captured(1), depth) - match.capturedLength(0);
        }
        return total;
    };
    return lengthOf(text, 0);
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
                                               std::optional<QString> &refusal, QSet<QString> &documents)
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
    return QJsonDocument(QJsonObject{{QStringLiteral("entries"), list}, {QStringLiteral("weighed"), true}})
        .toJson(QJsonDocument::Compact);
}

bool measuredEntriesWeighed(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    return document.isObject() && document.object().value(QStringLiteral("weighed")).toBool();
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
    const std::optional<QSet<QString>> read = namesTheBookReads(zip, cancel, refusal, documents);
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
    for (const Span &span : spans) {
        cancel.throwIfCancelled();
        const qint64 cap = std::min<qint64>(limits.entryBytes, budgetLeft);
        // A document is weighed as it unpacks, here where its bytes pass anyway, so that the page
        // knows before it reads it whether it can lay it out.
        const bool document = documents.contains(span.entry->name) || EpubDocumentWeigher::weighs(span.entry->name);
        EpubDocumentWeigher weigher;
        const EpubZipReader::Unpacked unpacked = document ? zip.unpackInto(*span.entry, span.dataStart, cap, cancel,
                                                                           [&weigher](const char *data, qint64 size) {
                                                                               weigher.add(data, size);
                                                                               return true;
                                                                           })
                                                          : zip.unpack(*span.entry, span.dataStart, cap, cancel);
        EpubMeasuredEntry entry{span.entry->name, span.entry->method, span.dataStart, span.end, unpacked.size, false};
        entry.heavy = document && !unpacked.damaged && weigher.pastLimits();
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
    Outcome outcome;
    for (const Entry &entry : *zip.entries()) {
        if (const auto found = measured.constFind(entry.name);
            found != measured.constEnd() && entryNamed(*zip.entries(), entry.name) == &entry)
            outcome.entries.push_back(*found);
    }
    return outcome;
}

} // namespace tobrin

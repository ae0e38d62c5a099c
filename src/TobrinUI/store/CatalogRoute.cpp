/*
 * Writes navigation routes as JSON, reads them back, and compares and hashes them. A route's kind
 * decides which of its fields count: the factories fill just those, and encoding, equality and
 * hashing each switch on the kind to use the same ones. Both JSON directions share one table of
 * case names, so what is written can be read again. Decoding goes through the factories too, after
 * checking that exactly one case is named.
 */
#include "store/CatalogRoute.h"

#include "model/ValueHash.h"

#include <array>
#include <optional>

namespace tobrin {

namespace {

// A new kind needs an entry here: without one caseName() returns a null string and kindNamed()
// cannot recognise its key.
constexpr std::array kCaseNames{
    std::pair{CatalogRoute::Kind::section, "section"},
    std::pair{CatalogRoute::Kind::collection, "collection"},
    std::pair{CatalogRoute::Kind::book, "book"},
    std::pair{CatalogRoute::Kind::reader, "reader"},
};

QString caseName(CatalogRoute::Kind kind)
{
    for (const auto &[item, name] : kCaseNames) {
        if (item == kind)
            return QString::fromLatin1(name);
    }
    return {};
}

// The match is exact, so "Book" is not a case name and counts as an unknown key.
std::optional<CatalogRoute::Kind> kindNamed(const QString &key)
{
    for (const auto &[item, name] : kCaseNames) {
        if (key == QLatin1StringView(name))
            return item;
    }
    return std::nullopt;
}

// Sections and collections put their whole payload under this one key, while books and readers
// name their fields.
const QString kPayloadKey = QStringLiteral("_0");
const QString kIDKey = QStringLiteral("id");
const QString kTitleKey = QStringLiteral("title");

} // namespace

QJsonObject CatalogCollectionRoute::toJson() const
{
    return QJsonObject{
        {QStringLiteral("title"), title},
        {QStringLiteral("scope"), scope.toJson()},
        {QStringLiteral("defaultSort"), rawValue(defaultSort)},
        {QStringLiteral("defaultDirection"), rawValue(defaultDirection)},
    };
}

CatalogCollectionRoute CatalogCollectionRoute::fromJson(const JsonReader &reader)
{
    CatalogCollectionRoute route;
    route.title = reader.string(QStringLiteral("title"));
    route.scope = CatalogScope::fromJson(reader[QStringLiteral("scope")]);
    // Qualified because the member fromJson hides the namespace's function of that name inside
    // this class.
    route.defaultSort = tobrin::fromJson<BookSort>(reader[QStringLiteral("defaultSort")]);
    route.defaultDirection = tobrin::fromJson<SortDirection>(reader[QStringLiteral("defaultDirection")]);
    return route;
}

// Takes in the same four fields that the defaulted equality compares, so equal collections hash
// alike.
size_t qHash(const CatalogCollectionRoute &route, size_t seed)
{
    return hashFields(seed, route.title, route.scope, rawValue(route.defaultSort), rawValue(route.defaultDirection));
}

CatalogRoute CatalogRoute::forSection(CatalogSection section)
{
    CatalogRoute route(Kind::section);
    route.m_section = section;
    return route;
}

CatalogRoute CatalogRoute::forCollection(CatalogCollectionRoute collection)
{
    CatalogRoute route(Kind::collection);
    route.m_collection = std::move(collection);
    return route;
}

CatalogRoute CatalogRoute::book(qint64 id, QString title)
{
    CatalogRoute route(Kind::book);
    route.m_id = id;
    route.m_title = std::move(title);
    return route;
}

// Fills the same fields as book(); only the kind tells the two apart.
CatalogRoute CatalogRoute::reader(qint64 id, QString title)
{
    CatalogRoute route(Kind::reader);
    route.m_id = id;
    route.m_title = std::move(title);
    return route;
}

QJsonObject CatalogRoute::toJson() const
{
    QJsonObject payload;
    switch (m_kind) {
    case Kind::section:
        payload.insert(kPayloadKey, tobrin::toJson(m_section));
        break;
    case Kind::collection:
        payload.insert(kPayloadKey, m_collection.toJson());
        break;
    case Kind::book:
    case Kind::reader:
        payload.insert(kIDKey, m_id);
        payload.insert(kTitleKey, m_title);
        break;
    }
    return QJsonObject{{caseName(m_kind), payload}};
}

// Counts the keys that are case names and ignores the rest: {"book":{…},"x":1} counts 1 and
// decodes, while {} counts 0 and {"book":{…},"reader":{…}} counts 2, and both throw. The parameter
// is not called reader here because that name would hide the reader() factory used below.
CatalogRoute CatalogRoute::fromJson(const JsonReader &json)
{
    std::optional<Kind> kind;
    QString key;
    int counted = 0;
    for (const QString &candidate : json.keys()) {
        if (const auto named = kindNamed(candidate)) {
            ++counted;
            kind = named;
            key = candidate;
        }
    }
    if (counted != 1) {
        // An empty path means the route is the document's root, which has no key path to quote.
        const QString where =
            json.path().isEmpty() ? QStringLiteral("the top level") : QLatin1Char('"') + json.path() + QLatin1Char('"');
        throw JsonError(
            QStringLiteral("Expected CatalogRoute at %1: Invalid number of keys found, expected one.").arg(where));
    }

    const JsonReader payload = json[key];
    // The kind is set by now, since a count of 1 means the loop stored it together with its key.
    switch (*kind) {
    case Kind::section:
        return forSection(tobrin::fromJson<CatalogSection>(payload[kPayloadKey]));
    case Kind::collection:
        return forCollection(CatalogCollectionRoute::fromJson(payload[kPayloadKey]));
    case Kind::book:
    case Kind::reader: {
        const qint64 id = payload.int64(kIDKey);
        QString title = payload.string(kTitleKey);
        return *kind == Kind::book ? book(id, std::move(title)) : reader(id, std::move(title));
    }
    }
    // Each listed kind has returned above; this gives a value outside the enumeration a result.
    return forSection(CatalogSection::allBooks);
}

// Compares only the payload the shared kind uses. Titles count as well as identifiers, so book 7
// titled "A" differs from book 7 titled "B".
bool CatalogRoute::operator==(const CatalogRoute &other) const
{
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::section:
        return m_section == other.m_section;
    case Kind::collection:
        return m_collection == other.m_collection;
    case Kind::book:
    case Kind::reader:
        return m_id == other.m_id && m_title == other.m_title;
    }
    return false;
}

size_t qHash(const CatalogRoute &route, size_t seed)
{
    // The index goes in first because a book and a reader can carry the same payload: for
    // identifier 7 and one title, only index 2 or 3 separates them.
    const int index = static_cast<int>(route.kind());
    switch (route.kind()) {
    case CatalogRoute::Kind::section:
        return hashFields(seed, index, rawValue(route.section()));
    case CatalogRoute::Kind::collection:
        return hashFields(seed, index, route.collection());
    case CatalogRoute::Kind::book:
    case CatalogRoute::Kind::reader:
        return hashFields(seed, index, route.id(), route.title());
    }
    return seed;
}

// Hashes the label as well as the depth, matching equality, although id() is the depth alone.
size_t qHash(const CatalogBreadcrumb &crumb, size_t seed)
{
    return hashFields(seed, crumb.label, crumb.depth);
}

} // namespace tobrin

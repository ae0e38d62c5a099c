/*
 * Converts a catalogue scope to and from its one-key JSON form, and gives its heading and hash.
 * Writing and reading share one table of case names, so the two directions cannot drift apart. The
 * payload has three shapes: empty, identifier with name, or a single text; toJson, fromJson and
 * qHash each branch on them and have to agree.
 */
#include "model/CatalogScope.h"

#include "model/ValueHash.h"

#include <array>
#include <optional>

namespace tobrin {

namespace {

// These names become JSON keys and so part of cache keys; renaming one would make stored forms
// unreadable under the old name.
constexpr std::array kCaseNames{
    std::pair{CatalogScope::Kind::all, "all"},
    std::pair{CatalogScope::Kind::library, "library"},
    std::pair{CatalogScope::Kind::shelf, "shelf"},
    std::pair{CatalogScope::Kind::magicShelf, "magicShelf"},
    std::pair{CatalogScope::Kind::unshelved, "unshelved"},
    std::pair{CatalogScope::Kind::category, "category"},
    std::pair{CatalogScope::Kind::tag, "tag"},
    std::pair{CatalogScope::Kind::author, "author"},
    std::pair{CatalogScope::Kind::series, "series"},
};

QString caseName(CatalogScope::Kind kind)
{
    for (const auto &[item, name] : kCaseNames) {
        if (item == kind)
            return QString::fromLatin1(name);
    }
    // A kind that is not in the table would yield a null string and so an empty JSON key.
    return {};
}

std::optional<CatalogScope::Kind> kindNamed(const QString &key)
{
    for (const auto &[item, name] : kCaseNames) {
        if (key == QLatin1StringView(name))
            return item;
    }
    return std::nullopt;
}

// The payload key shared by the category, tag, author and series cases.
const QString kTextKey = QStringLiteral("_0");

} // namespace

QString CatalogScope::title() const
{
    switch (m_kind) {
    case Kind::all:
        return QStringLiteral("All Books");
    case Kind::unshelved:
        return QStringLiteral("Unshelved");
    // The seven remaining kinds show their stored name or text unchanged, even when it is empty.
    default:
        return m_text;
    }
}

QJsonObject CatalogScope::toJson() const
{
    QJsonObject payload;
    if (hasIdentifier()) {
        payload.insert(QStringLiteral("id"), m_id);
        payload.insert(QStringLiteral("name"), m_text);
    } else if (m_kind != Kind::all && m_kind != Kind::unshelved) {
        // For all and unshelved neither branch runs, and the payload stays an empty object.
        payload.insert(kTextKey, m_text);
    }
    return QJsonObject{{caseName(m_kind), payload}};
}

CatalogScope CatalogScope::fromJson(const JsonReader &reader)
{
    // Only case names count; any other key is ignored.
    std::optional<Kind> kind;
    QString key;
    // Counts recognised names: {} gives 0 and {"all":{},"tag":{"_0":"x"}} gives 2, and both are
    // rejected below, while {"all":{},"other":1} gives 1 and is read as all.
    int counted = 0;
    for (const QString &candidate : reader.keys()) {
        if (const auto named = kindNamed(candidate)) {
            ++counted;
            kind = named;
            key = candidate;
        }
    }
    if (counted != 1) {
        const QString where = reader.path().isEmpty() ? QStringLiteral("the top level")
                                                      : QLatin1Char('"') + reader.path() + QLatin1Char('"');
        throw JsonError(
            QStringLiteral("Expected CatalogScope at %1: Invalid number of keys found, expected one.").arg(where));
    }

    const JsonReader payload = reader[key];
    payload.toObject(); // must be an object, even for the cases without payload
    // Dereferencing is valid because a count of exactly one means the loop has set the kind.
    switch (*kind) {
    case Kind::all:
        return all();
    case Kind::unshelved:
        return unshelved();
    case Kind::library:
    case Kind::shelf:
    case Kind::magicShelf:
        return CatalogScope(*kind, payload.int64(QStringLiteral("id")), payload.string(QStringLiteral("name")));
    case Kind::category:
    case Kind::tag:
    case Kind::author:
    case Kind::series:
        // The identifier is 0 as in the named factories, so a scope read from JSON compares equal
        // to one made by them.
        return CatalogScope(*kind, 0, payload.string(kTextKey));
    }
    return all();
}

size_t qHash(const CatalogScope &scope, size_t seed)
{
    // The case index goes into the hash first, since a tag and an author may carry the same text.
    const int index = static_cast<int>(scope.kind());
    switch (scope.kind()) {
    case CatalogScope::Kind::all:
    case CatalogScope::Kind::unshelved:
        return hashFields(seed, index);
    case CatalogScope::Kind::library:
    case CatalogScope::Kind::shelf:
    case CatalogScope::Kind::magicShelf:
        return hashFields(seed, index, scope.id(), scope.name());
    default:
        return hashFields(seed, index, scope.text());
    }
}

} // namespace tobrin

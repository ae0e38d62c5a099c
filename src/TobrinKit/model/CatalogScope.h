#pragma once

#include "support/Json.h"

#include <QJsonObject>
#include <QString>

namespace tobrin {

// Which part of the catalogue a book list is drawn from.
//
// JSON form: an object with exactly one key, the case name, holding an object with the payload:
// {"all":{}}, {"library":{"id":7,"name":"Fiction"}}, {"author":{"_0":"Le Guin"}}. It is part of
// every query's cache key, so the form must stay exactly as it is.
class CatalogScope {
public:
    // Declaration order; the index is hashed.
    enum class Kind {
        all,
        library,
        shelf,
        magicShelf,
        unshelved,
        category,
        tag,
        author,
        series,
    };

    static CatalogScope all() { return CatalogScope(Kind::all, 0, {}); }
    static CatalogScope library(qint64 id, QString name) { return CatalogScope(Kind::library, id, std::move(name)); }
    static CatalogScope shelf(qint64 id, QString name) { return CatalogScope(Kind::shelf, id, std::move(name)); }
    static CatalogScope magicShelf(qint64 id, QString name)
    {
        return CatalogScope(Kind::magicShelf, id, std::move(name));
    }
    static CatalogScope unshelved() { return CatalogScope(Kind::unshelved, 0, {}); }
    static CatalogScope category(QString text) { return CatalogScope(Kind::category, 0, std::move(text)); }
    static CatalogScope tag(QString text) { return CatalogScope(Kind::tag, 0, std::move(text)); }
    static CatalogScope author(QString text) { return CatalogScope(Kind::author, 0, std::move(text)); }
    static CatalogScope series(QString text) { return CatalogScope(Kind::series, 0, std::move(text)); }

    Kind kind() const { return m_kind; }
    // Library, shelf and magic shelf: the server's identifier (0 for the other cases).
    qint64 id() const { return m_id; }
    // Library, shelf and magic shelf: the display name when the scope was made.
    QString name() const { return hasIdentifier() ? m_text : QString(); }
    // Category, tag, author and series: the name as the server spells it.
    QString text() const { return hasIdentifier() ? QString() : m_text; }
    bool hasIdentifier() const
    {
        return m_kind == Kind::library || m_kind == Kind::shelf || m_kind == Kind::magicShelf;
    }

    // The heading of a book list: "All Books", "Unshelved", or the name or text as it is.
    QString title() const;

    QJsonObject toJson() const;
    static CatalogScope fromJson(const JsonReader &reader);

    // The same library under a changed name is a different scope.
    bool operator==(const CatalogScope &) const = default;

private:
    CatalogScope(Kind kind, qint64 id, QString text)
        : m_kind(kind)
        , m_id(id)
        , m_text(std::move(text))
    {
    }

    Kind m_kind;
    qint64 m_id;
    QString m_text; // the name, or the text of the four text cases
};

// The case index, then the payload (identifier and name, or the text).
size_t qHash(const CatalogScope &scope, size_t seed = 0);

} // namespace tobrin

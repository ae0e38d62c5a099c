#pragma once

#include "model/BookSort.h"
#include "model/CatalogScope.h"
#include "model/CatalogSection.h"
#include "support/Json.h"

#include <QJsonObject>
#include <QString>

namespace tobrin {

// A book collection pushed onto the catalogue's navigation path: its heading, what its books
// are drawn from and the sort it opens with.
//
// JSON form: {"title": …, "scope": <CatalogScope>, "defaultSort": "title", "defaultDirection":
// "asc"}; every key is written and required, other keys are ignored.
struct CatalogCollectionRoute {
    QString title{};
    CatalogScope scope = CatalogScope::all();
    BookSort defaultSort = BookSort::title;
    SortDirection defaultDirection = SortDirection::ascending;

    QJsonObject toJson() const;
    static CatalogCollectionRoute fromJson(const JsonReader &reader);
    bool operator==(const CatalogCollectionRoute &) const = default;
};

// Title, scope, then the raw values of sort and direction.
size_t qHash(const CatalogCollectionRoute &route, size_t seed = 0);

// One element of the catalogue's navigation path: a sidebar section, a collection, a book page
// or the reader shown inside the catalogue window. The path lives in memory only.
//
// JSON form: an object with exactly one key, the case name, whose value holds the payload:
// {"section":{"_0":"series"}}, {"collection":{"_0":{…}}}, {"book":{"id":7,"title":"…"}},
// {"reader":{"id":7,"title":"…"}}. Keys that are not case names are ignored when decoding, as
// are extra keys inside the payload.
class CatalogRoute {
public:
    // Declaration order; the index is hashed.
    enum class Kind {
        section,
        collection,
        book,
        reader,
    };

    static CatalogRoute forSection(CatalogSection section);
    static CatalogRoute forCollection(CatalogCollectionRoute collection);
    static CatalogRoute book(qint64 id, QString title);
    static CatalogRoute reader(qint64 id, QString title);

    Kind kind() const { return m_kind; }
    // The section of a section route (allBooks for the other cases).
    CatalogSection section() const { return m_section; }
    // The collection of a collection route (an empty one for the other cases).
    const CatalogCollectionRoute &collection() const { return m_collection; }
    // Book and reader routes: the book and its title, which labels the breadcrumb.
    qint64 id() const { return m_id; }
    QString title() const { return m_title; }

    QJsonObject toJson() const;
    // Throws JsonError: "… Invalid number of keys found, expected one." without exactly one
    // case key; a missing or mistyped payload value names its key path.
    static CatalogRoute fromJson(const JsonReader &reader);

    // Same case and equal payload: a book route never equals a reader route.
    bool operator==(const CatalogRoute &other) const;

private:
    explicit CatalogRoute(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    CatalogSection m_section = CatalogSection::allBooks;
    CatalogCollectionRoute m_collection{};
    qint64 m_id = 0;
    QString m_title{};
};

// The case index, then the payload: the section's raw value, the collection's hash, or the
// identifier and the title.
size_t qHash(const CatalogRoute &route, size_t seed = 0);

// One crumb of the breadcrumb bar. Its identity is `depth` (0 for the section crumb); two
// crumbs of one trail never share a depth.
struct CatalogBreadcrumb {
    QString label{};
    int depth = 0;

    int id() const { return depth; }
    bool operator==(const CatalogBreadcrumb &) const = default;
};

size_t qHash(const CatalogBreadcrumb &crumb, size_t seed = 0);

} // namespace tobrin

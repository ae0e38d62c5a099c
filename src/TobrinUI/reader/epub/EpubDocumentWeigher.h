#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tobrin {

// What a book's document may cost the page before it is a part the page cannot show.
struct EpubDocumentLimits {
    // Elements inside one another. Books nest a few dozen at most; the engine's own HTML
    // reader stops nesting at 512, yet a chapter it has read that deep already takes
    // seconds a page.
    int depth = 256;
    // Characters of one paragraph: between two block elements, however many inline ones
    // stand within. The engine lays a paragraph out whole, in time that grows faster than its
    // length: a quarter of a million characters took it seven seconds on a busy machine, a
    // million more than twenty, eight MiB more than five minutes. Half a million is some two
    // hundred printed pages without a break, longer than the longest paragraphs of novels
    // written as one.
    std::int64_t paragraphChars = 512 * 1024;
    // SVG elements drawn, each `<use>` counted with the elements it copies. A detailed map
    // holds some ten thousand; a drawing of 165,000 took the page ten seconds on a busy
    // machine, and a billion grew it to gigabytes until it died.
    std::int64_t drawnElements = 100 * 1000;
    // Characters the entities a document declares add to it where it names them: as many as the
    // page lays out of a section at most.
    std::int64_t expandedChars = 8 * 1024 * 1024;
};

// The length each entity declared in `declarations` (a document, or its document type) expands
// to, worked out from the declarations rather than by parsing (a parser expands them where
// nothing can interrupt it, and a few lines of declarations grow to gigabytes); each counted up
// to just past `limit`. An entity that names itself, or nests deeper than any real document
// nests them, counts as past it.
QHash<QString, std::int64_t> expandedEntityLengths(const QString &declarations, std::int64_t limit);

// The entities declared in `declarations`, each with its value as written (the first declaration
// of a name wins, as in XML).
QHash<QString, QString> declaredEntities(const QString &declarations);

// What a book's document (a chapter, or an SVG picture) costs the page to lay out, for the
// shapes its size does not tell: a few megabytes nested two hundred thousand elements deep, or
// written as one paragraph, take the page minutes; eight kilobytes of SVG whose `<use>` elements
// copy one another draw a billion shapes and grow the page to gigabytes.
//
// The document is weighed as its bytes stream past, markup read as loosely as a browser reads
// it, and nothing of it kept but the ids its `<use>` elements may name; weighing stops as soon
// as a limit is past. The limits are far beyond what a real book holds.
class EpubDocumentWeigher {
public:
    using Limits = EpubDocumentLimits;

    struct Weight {
        int depth = 0;
        std::int64_t longestParagraph = 0;
        std::int64_t drawnElements = 0;
        bool operator==(const Weight &) const = default;
    };

    // A document of the book this one draws: a picture (drawn once however often it is shown),
    // or the copies of it (or of one of its elements) that `<use>`, `<object>`, `<iframe>` or
    // `<embed>` elements make, each drawn anew. The address is as written: a file and a
    // fragment, percent-decoded.
    struct Reference {
        QByteArray file;
        QByteArray fragment;
        std::int64_t copies = 0; // 0 for a picture
        bool operator==(const Reference &) const = default;
    };

    // A style sheet of the book a document reads: linked (once for each media, title and
    // relation it is linked with: the page holds links that repeat another once) or imported
    // (each time). The file is as written, percent-decoded, without its query.
    struct SheetUse {
        QByteArray file;
        std::int64_t times = 0;
        bool operator==(const SheetUse &) const = default;
    };

    // `sheet`: the document is a style sheet, weighed only for the sheets it imports.
    explicit EpubDocumentWeigher(Limits limits = {}, bool sheet = false);

    // The document's own name in the book (its entry's path), against which the addresses it
    // writes are read: a `<use>` naming this file copies an element of this document, as one
    // naming only a fragment does.
    void setName(const QString &path) { m_path = path; }

    // The next bytes of the document.
    void add(const char *data, std::int64_t size);
    void add(const QByteArray &bytes) { add(bytes.constData(), bytes.size()); }

    // The weight of what was added (the SVG copies counted once the document is whole), and
    // whether any part of it is past its limit.
    Weight weight() const;
    bool pastLimits() const;

    // Whether the document named `name` (of media type `mediaType`, when the package gives one)
    // is one the page lays out or draws, and so is weighed.
    static bool weighs(const QString &name, const QString &mediaType = {});

    // The documents of the book this one draws, each file and fragment once; and the elements
    // drawn for each of its SVG elements that bear an id, with what they copy of this document
    // (not what they copy of others).
    std::vector<Reference> references() const;
    std::vector<SheetUse> sheets() const;
    QHash<QByteArray, std::int64_t> drawnByID() const;

private:
    enum class State {
        text,
        reference,   // after "&"
        tagOpen,     // after "<"
        bang,        // after "<!"
        comment,     // inside "<!-- -->"
        cdata,       // inside "<![CDATA[ ]]>"
        declaration, // inside "<!DOCTYPE … >", its internal subset included
        instruction, // inside "<? ?>"
        tagName,
        endTagName,
        endTag,
        beforeAttribute,
        attributeName,
        afterAttributeName,
        beforeValue,
        quotedValue,
        unquotedValue,
        rawText, // inside a script or style element
    };

    // An element with an id (or the document itself): what it holds, outside the elements with
    // ids inside it, which are its parts.
    struct Holder {
        std::int64_t svgElements = 0;
        std::vector<int> parts;
        std::vector<int> uses; // the ids its `<use>` elements name, by number
    };
    struct Open {
        quint16 name = 0; // by number
        int holder = 0;
        bool svg = false;
        bool counted = false; // counts in the depth
    };

    void feed(unsigned char c);
    void textCharacter();
    void addText(std::int64_t characters);
    void endDeclaration();
    void endReference();
    void noteReference(const QByteArray &address, bool copy);
    void noteSheet(const QByteArray &address, const QByteArray &variant);
    void readStyle(unsigned char c);
    void startTag();
    void endTag();
    void closeElement();
    void breakParagraph();
    int idNumber(const QByteArray &id);
    // The fragment an address names in this very document ("#g", or "chapter.xhtml#g" written in
    // chapter.xhtml), still percent-encoded; none when it names another document or no fragment.
    std::optional<QByteArray> ownFragment(const QByteArray &address) const;
    // Element names by number, each with what kind of element it is.
    enum Kind : quint8 { breaks = 1, empty = 2, loose = 4 };
    quint16 nameNumber(const QByteArray &name);
    quint8 kindOf(quint16 name) const;
    // What each holder draws, with what it copies (up to just past the limit).
    std::vector<std::int64_t> holderValues() const;
    std::int64_t drawn() const;

    Limits m_limits;
    QString m_path;
    State m_state = State::text;
    bool m_past = false;

    // Encoding: the first bytes tell UTF-16 from the rest.
    int m_seen = 0;
    unsigned char m_first = 0;
    int m_utf16 = 0; // 0: bytes, 1: big-endian, 2: little-endian
    bool m_highByte = true;
    unsigned char m_high = 0;

    // Paragraphs.
    std::int64_t m_paragraph = 0;
    std::int64_t m_longestParagraph = 0;
    int m_referenceLength = 0;
    QByteArray m_referenceName;
    // Entities the document declares, by name: what each adds where it is named.
    QHash<QString, std::int64_t> m_entities;
    // And what those that hold markup expand to, read as the document's own where named.
    QHash<QString, QByteArray> m_entityMarkup;
    std::int64_t m_expanded = 0;
    int m_expanding = 0; // how deep inside entities' markup the reading is

    // Markup being read.
    QByteArray m_bang;
    int m_tail = 0; // how much of a closing sequence has been seen
    int m_subset = 0;
    char m_quote = 0;
    bool m_slash = false;
    QByteArray m_name;
    QByteArray m_attribute;
    QByteArray m_value;
    QByteArray m_id;
    QByteArray m_href;
    bool m_plainHref = false; // `href` was given, which wins over `xlink:href`
    QByteArray m_source;      // `src` or `data`
    QByteArray m_declaration;
    QByteArray m_rawEnd;

    // Elements, as HTML reads them: the loose chapters a browser reads closing some elements by
    // themselves do not nest them.
    std::vector<Open> m_open;
    int m_depth = 0;
    // And as XML reads them, while the document is well-formed so far.
    bool m_xml = true;
    std::vector<quint16> m_xmlOpen; // by number
    std::size_t m_xmlDeepest = 0;
    QHash<QByteArray, quint16> m_names;
    std::vector<quint8> m_kinds;
    int m_deepest = 0;
    std::vector<Holder> m_holders;
    std::int64_t m_svgElements = 0;
    QHash<QByteArray, int> m_ids;
    std::vector<int> m_holderOfId;       // by id number: the first element that bears it, or -1
    QHash<QByteArray, int> m_references; // by file and fragment: index in m_referenceList
    std::vector<Reference> m_referenceList;

    // Style sheets: the attributes of a link, the imports of style text being read, and the
    // sheets by file (index in m_sheetList) with the ways each was linked.
    bool m_sheet = false;
    QByteArray m_rel;
    QByteArray m_media;
    QByteArray m_title;
    int m_importMatched = 0;
    bool m_importing = false;
    QByteArray m_import;
    QHash<QByteArray, int> m_sheets;
    QSet<QByteArray> m_sheetLinks;
    std::vector<SheetUse> m_sheetList;
};

} // namespace tobrin

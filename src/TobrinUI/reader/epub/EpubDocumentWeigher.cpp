#include "EpubDocumentWeigher.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>
#include <optional>

namespace tobrin {

namespace {

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
}

// Names, values and ids longer than these are cut: no element or attribute the weighing looks
// for is named longer, and two ids that only differ past their first kilobyte are taken as one.
constexpr qsizetype longestName = 64;
constexpr qsizetype longestValue = 1024;
// Elements left open inside one another, whether or not they count in the depth: past this
// many, the document is past any depth a reader lays out. Read as XML, where whether they nest
// is known only when the document ends, a chapter may leave more open.
constexpr std::size_t mostOpen = 4096;
constexpr std::size_t mostOpenAsXml = 1024 * 1024;
// A document type's declarations longer than this are no book's: the document is past the
// limits.
constexpr qsizetype longestDeclaration = 1024 * 1024;
// Documents of the book one document draws, by file and fragment: past this many it is past
// what a page draws.
constexpr qsizetype mostReferences = 100 * 1000;

// The local part of a markup name, lower-cased as it was read.
QByteArray localName(const QByteArray &name)
{
    const qsizetype colon = name.lastIndexOf(':');
    return colon < 0 ? name : name.mid(colon + 1);
}

// Elements that begin a new block of text, before and after them: a paragraph ends there.
bool breaksParagraph(const QByteArray &name)
{
    static const QSet<QByteArray> blocks = {
        "address", "article", "aside", "blockquote", "body",     "br",         "caption", "dd",      "details",
        "dialog",  "div",     "dl",    "dt",         "fieldset", "figcaption", "figure",  "footer",  "form",
        "h1",      "h2",      "h3",    "h4",         "h5",       "h6",         "head",    "header",  "hr",
        "html",    "li",      "main",  "nav",        "ol",       "p",          "pre",     "section", "summary",
        "table",   "tbody",   "td",    "tfoot",      "th",       "thead",      "title",   "tr",      "ul",
    };
    return blocks.contains(name);
}

// Elements that never hold others.
bool isVoid(const QByteArray &name)
{
    static const QSet<QByteArray> voids = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                           "input", "link", "meta", "param", "source", "track", "wbr"};
    return voids.contains(name);
}

// Elements a browser closes by itself when the next of their kind begins, as books written as
// loose HTML leave them: they do not count in the depth.
bool closesItself(const QByteArray &name)
{
    static const QSet<QByteArray> loose = {"p",  "li", "dt",  "dd", "tr",    "td",    "th",    "option",  "optgroup",
                                           "rb", "rt", "rtc", "rp", "thead", "tbody", "tfoot", "colgroup"};
    return loose.contains(name);
}

void appendCut(QByteArray &to, unsigned char c, qsizetype longest)
{
    if (to.size() < longest)
        to.append(lower(c));
}

// An address as a picture or copy names another document of the book: a relative one, not the
// document itself.
bool namesAnotherDocument(const QByteArray &address)
{
    return !address.isEmpty() && !address.startsWith('#') && !address.contains(':');
}

// Where `key` stands in `list` (as `index` has it), added as `made` when it is new; none when the
// list is full.
template<typename Item>
std::optional<std::size_t> placeOf(QHash<QByteArray, int> &index, std::vector<Item> &list, const QByteArray &key,
                                   Item made)
{
    if (const auto found = index.constFind(key); found != index.constEnd())
        return std::size_t(*found);
    if (list.size() >= std::size_t(mostReferences))
        return std::nullopt;
    index.insert(key, int(list.size()));
    list.push_back(std::move(made));
    return list.size() - 1;
}

} // namespace

QHash<QString, std::int64_t> expandedEntityLengths(const QString &declarations, std::int64_t limit)
{
    static const QRegularExpression declaration(
        QStringLiteral(R"re(<!ENTITY\s+([^\s%>]+)\s+(?:"([^"]*)"|'([^']*)'))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression reference(QStringLiteral(R"(&([^\s&;#]+);)"));
    constexpr int deepest = 64;
    QHash<QString, QString> declared;
    for (auto found = declaration.globalMatch(declarations); found.hasNext();) {
        const QRegularExpressionMatch match = found.next();
        if (!declared.contains(match.captured(1)))
            declared.insert(match.captured(1), match.capturedStart(2) >= 0 ? match.captured(2) : match.captured(3));
    }
    QHash<QString, std::int64_t> lengths;
    QSet<QString> expanding;
    std::function<std::int64_t(const QString &, int)> lengthOf;
    const auto entityLength = [&](const QString &name, int depth) -> std::int64_t {
        const auto value = declared.constFind(name);
        if (value == declared.constEnd())
            return name.size() + 2;
        if (const auto known = lengths.constFind(name); known != lengths.constEnd())
            return *known;
        if (expanding.contains(name) || depth > deepest)
            return limit + 1;
        expanding.insert(name);
        const std::int64_t length = std::min(limit + 1, lengthOf(*value, depth + 1));
        expanding.remove(name);
        lengths.insert(name, length);
        return length;
    };
    lengthOf = [&](const QString &value, int depth) {
        std::int64_t total = value.size();
        for (auto found = reference.globalMatch(value); found.hasNext() && total <= limit;) {
            const QRegularExpressionMatch match = found.next();
            total += entityLength(match.captured(1), depth) - match.capturedLength(0);
        }
        return total;
    };
    for (auto name = declared.keyBegin(); name != declared.keyEnd(); ++name)
        entityLength(*name, 0);
    return lengths;
}

EpubDocumentWeigher::EpubDocumentWeigher(Limits limits, bool sheet)
    : m_limits(limits)
    , m_sheet(sheet)
{
    m_holders.emplace_back();
}

bool EpubDocumentWeigher::weighs(const QString &name, const QString &mediaType)
{
    // XML documents too: a drawing may copy its shapes from one.
    static const QSet<QString> types = {QStringLiteral("application/xhtml+xml"), QStringLiteral("text/html"),
                                        QStringLiteral("image/svg+xml"), QStringLiteral("application/xml"),
                                        QStringLiteral("text/xml")};
    static const QSet<QString> extensions = {QStringLiteral("xhtml"), QStringLiteral("xht"), QStringLiteral("html"),
                                             QStringLiteral("htm"),   QStringLiteral("svg"), QStringLiteral("xml")};
    if (types.contains(mediaType.trimmed().toLower()))
        return true;
    const QString file = name.section(u'/', -1);
    return file.contains(u'.') && extensions.contains(file.section(u'.', -1).toLower());
}

void EpubDocumentWeigher::add(const char *data, std::int64_t size)
{
    if (m_sheet) {
        for (std::int64_t at = 0; at < size && !m_past; ++at)
            readStyle(static_cast<unsigned char>(data[at]));
        return;
    }
    for (std::int64_t at = 0; at < size && !m_past; ++at) {
        const auto c = static_cast<unsigned char>(data[at]);
        if (m_seen < 2) {
            // A byte order mark, or markup whose every other byte is zero, is UTF-16.
            if (++m_seen == 1) {
                m_first = c;
                continue;
            }
            if (m_first == 0xfe && c == 0xff) {
                m_utf16 = 1;
            } else if (m_first == 0xff && c == 0xfe) {
                m_utf16 = 2;
            } else if (m_first == 0 && c != 0) {
                m_utf16 = 1;
                feed(c);
            } else if (m_first != 0 && c == 0) {
                m_utf16 = 2;
                feed(m_first);
            } else {
                feed(m_first);
                feed(c);
            }
            continue;
        }
        if (!m_utf16) {
            if (m_state != State::text || c == '<' || c == '&') {
                feed(c);
                continue;
            }
            // Text, up to the next markup or reference, counted at once.
            std::int64_t end = at;
            std::int64_t characters = 0;
            for (; end < size && data[end] != '<' && data[end] != '&'; ++end) {
                if ((static_cast<unsigned char>(data[end]) & 0xc0) != 0x80)
                    ++characters;
            }
            addText(characters);
            at = end - 1;
            continue;
        }
        if (m_highByte) {
            m_high = c;
            m_highByte = false;
            continue;
        }
        m_highByte = true;
        const unsigned unit = m_utf16 == 1 ? (unsigned(m_high) << 8 | c) : (unsigned(c) << 8 | m_high);
        // Markup is ASCII; any other character is text, counted once.
        feed(unit < 0x80 ? static_cast<unsigned char>(unit) : static_cast<unsigned char>('x'));
    }
}

void EpubDocumentWeigher::textCharacter()
{
    addText(1);
}

void EpubDocumentWeigher::addText(std::int64_t characters)
{
    m_paragraph += characters;
    m_longestParagraph = std::max(m_longestParagraph, m_paragraph);
    if (m_paragraph > m_limits.paragraphChars)
        m_past = true;
}

void EpubDocumentWeigher::endReference()
{
    // A character reference or an entity the document does not declare stands for one
    // character; one it declares, for all it expands to.
    const auto declared = m_entities.constFind(QString::fromLatin1(m_referenceName));
    if (declared == m_entities.constEnd()) {
        textCharacter();
        return;
    }
    m_expanded += *declared;
    if (m_expanded > m_limits.expandedChars)
        m_past = true;
    addText(*declared);
}

void EpubDocumentWeigher::endDeclaration()
{
    if (m_declaration.contains("<!ENTITY") || m_declaration.contains("<!entity"))
        m_entities.insert(expandedEntityLengths(QString::fromUtf8(m_declaration), m_limits.expandedChars));
    m_declaration.clear();
}

void EpubDocumentWeigher::noteReference(const QByteArray &address, bool copy)
{
    if (!namesAnotherDocument(address))
        return;
    const qsizetype hash = address.indexOf('#');
    const QByteArray file = QByteArray::fromPercentEncoding(address.left(hash < 0 ? address.size() : hash));
    const QByteArray fragment = hash < 0 ? QByteArray() : QByteArray::fromPercentEncoding(address.mid(hash + 1));
    const std::optional<std::size_t> place =
        placeOf(m_references, m_referenceList, file + '#' + fragment, Reference{file, fragment, 0});
    if (!place)
        m_past = true;
    else if (copy)
        ++m_referenceList[*place].copies;
}

std::vector<EpubDocumentWeigher::Reference> EpubDocumentWeigher::references() const
{
    return m_referenceList;
}

void EpubDocumentWeigher::noteSheet(const QByteArray &address, const QByteArray &variant)
{
    if (!namesAnotherDocument(address))
        return;
    const QByteArray file = QByteArray::fromPercentEncoding(
        address.left(std::min(address.indexOf('?') < 0 ? address.size() : address.indexOf('?'),
                              address.indexOf('#') < 0 ? address.size() : address.indexOf('#'))));
    const std::optional<std::size_t> place = placeOf(m_sheets, m_sheetList, file, SheetUse{file, 0});
    if (!place) {
        m_past = true;
        return;
    }
    // A link that repeats one before it (the same sheet, media, title and relation) adds nothing.
    if (!variant.isNull()) {
        if (m_sheetLinks.size() >= mostReferences) {
            m_past = true;
            return;
        }
        const QByteArray key = file + '\n' + variant;
        if (m_sheetLinks.contains(key))
            return;
        m_sheetLinks.insert(key);
    }
    ++m_sheetList[*place].times;
}

std::vector<EpubDocumentWeigher::SheetUse> EpubDocumentWeigher::sheets() const
{
    return m_sheetList;
}

void EpubDocumentWeigher::readStyle(unsigned char c)
{
    // "@import" and what follows it up to the end of the rule: the sheet it names, as `url(…)`
    // or as a string.
    static const QByteArray keyword("@import");
    if (!m_importing) {
        if (lower(c) == keyword.at(m_importMatched)) {
            if (++m_importMatched == keyword.size()) {
                m_importing = true;
                m_importMatched = 0;
                m_import.clear();
            }
        } else {
            m_importMatched = lower(c) == keyword.at(0) ? 1 : 0;
        }
        return;
    }
    if (c != ';' && c != '{' && c != '}' && c != '\n' && m_import.size() < longestValue) {
        m_import.append(char(c));
        return;
    }
    m_importing = false;
    static const QRegularExpression named(QStringLiteral(R"re(^\s*(?:url\(\s*)?["']?([^"')\s]+))re"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = named.match(QString::fromUtf8(m_import));
    if (match.hasMatch())
        noteSheet(match.captured(1).toUtf8(), QByteArray());
}

void EpubDocumentWeigher::breakParagraph()
{
    m_paragraph = 0;
}

void EpubDocumentWeigher::feed(unsigned char c)
{
    switch (m_state) {
    case State::text:
        if (c == '<') {
            m_state = State::tagOpen;
        } else if (c == '&') {
            m_state = State::reference;
            m_referenceLength = 0;
            m_referenceName.clear();
        } else if ((c & 0xc0) != 0x80) { // one character, however many bytes it takes
            textCharacter();
        }
        return;
    case State::reference:
        // A character reference or a named entity stands for one character.
        if (c == ';') {
            endReference();
            m_state = State::text;
        } else if ((isLetter(c) || (c >= '0' && c <= '9') || c == '#' || c == '_' || c == '-' || c == '.') &&
                   m_referenceLength < 32) {
            ++m_referenceLength;
            m_referenceName.append(char(c));
        } else {
            for (int i = 0; i <= m_referenceLength; ++i)
                textCharacter();
            m_state = State::text;
            feed(c);
        }
        return;
    case State::tagOpen:
        m_name.clear();
        m_attribute.clear();
        m_value.clear();
        m_id.clear();
        m_href.clear();
        m_plainHref = false;
        m_source.clear();
        m_rel.clear();
        m_media.clear();
        m_title.clear();
        m_slash = false;
        m_tail = 0;
        if (c == '/') {
            m_state = State::endTagName;
        } else if (c == '!') {
            m_bang.clear();
            m_state = State::bang;
        } else if (c == '?') {
            m_state = State::instruction;
        } else if (isLetter(c)) {
            m_name.append(lower(c));
            m_state = State::tagName;
        } else {
            textCharacter(); // a "<" that begins no markup is text
            m_state = State::text;
            feed(c);
        }
        return;
    case State::bang: {
        m_bang.append(char(c));
        static const QByteArray commentStart("--");
        static const QByteArray cdataStart("[CDATA[");
        if (m_bang == commentStart) {
            m_state = State::comment;
        } else if (m_bang == cdataStart) {
            m_state = State::cdata;
        } else if (!commentStart.startsWith(m_bang) && !cdataStart.startsWith(m_bang)) {
            m_state = State::declaration;
            m_subset = 0;
            m_quote = 0;
            m_declaration = "<!" + m_bang.chopped(1);
            feed(c);
        }
        return;
    }
    case State::comment:
        if (c == '>' && m_tail >= 2)
            m_state = State::text;
        else
            m_tail = c == '-' ? m_tail + 1 : 0;
        return;
    case State::cdata:
        if (c == '>' && m_tail >= 2) {
            m_state = State::text;
            return;
        }
        m_tail = c == ']' ? m_tail + 1 : 0;
        if ((c & 0xc0) != 0x80)
            textCharacter();
        return;
    case State::declaration:
        if (m_declaration.size() < longestDeclaration)
            m_declaration.append(char(c));
        else
            m_past = true;
        if (m_quote) {
            if (c == m_quote)
                m_quote = 0;
        } else if (c == '"' || c == '\'') {
            m_quote = char(c);
        } else if (c == '[') {
            ++m_subset;
        } else if (c == ']') {
            --m_subset;
        } else if (c == '>' && m_subset <= 0) {
            m_state = State::text;
            endDeclaration();
        }
        return;
    case State::instruction:
        if (c == '>' && m_tail)
            m_state = State::text;
        else
            m_tail = c == '?';
        return;
    case State::tagName:
        if (isSpace(c)) {
            m_state = State::beforeAttribute;
        } else if (c == '/') {
            m_slash = true;
            m_state = State::beforeAttribute;
        } else if (c == '>') {
            startTag();
        } else {
            appendCut(m_name, c, longestName);
        }
        return;
    case State::endTagName:
        if (c == '>') {
            endTag();
        } else if (isSpace(c)) {
            m_state = State::endTag;
        } else {
            appendCut(m_name, c, longestName);
        }
        return;
    case State::endTag:
        if (c == '>')
            endTag();
        return;
    case State::beforeAttribute:
        if (isSpace(c))
            return;
        if (c == '/') {
            m_slash = true;
        } else if (c == '>') {
            startTag();
        } else {
            m_slash = false;
            m_attribute = QByteArray(1, lower(c));
            m_state = State::attributeName;
        }
        return;
    case State::attributeName:
    case State::afterAttributeName:
        if (isSpace(c)) {
            m_state = State::afterAttributeName;
        } else if (c == '=') {
            m_value.clear();
            m_state = State::beforeValue;
        } else if (c == '>') {
            startTag();
        } else if (c == '/') {
            m_slash = true;
            m_state = State::beforeAttribute;
        } else if (m_state == State::afterAttributeName) {
            m_attribute = QByteArray(1, lower(c));
            m_state = State::attributeName;
        } else {
            appendCut(m_attribute, c, longestName);
        }
        return;
    case State::beforeValue:
        if (isSpace(c))
            return;
        if (c == '"' || c == '\'') {
            m_quote = char(c);
            m_state = State::quotedValue;
        } else if (c == '>') {
            startTag();
        } else {
            m_value.append(char(c));
            m_state = State::unquotedValue;
        }
        return;
    case State::quotedValue:
    case State::unquotedValue: {
        const bool quoted = m_state == State::quotedValue;
        const bool ends = quoted ? c == static_cast<unsigned char>(m_quote) : (isSpace(c) || c == '>');
        if (!ends) {
            if (m_value.size() < longestValue)
                m_value.append(char(c));
            return;
        }
        const QByteArray name = localName(m_attribute);
        if (name == "id") {
            m_id = m_value;
        } else if (name == "href") {
            // As the engine reads them: a plain `href` wins over `xlink:href`, wherever it stands.
            const bool plain = m_attribute == "href";
            if (plain || !m_plainHref)
                m_href = m_value;
            m_plainHref = m_plainHref || plain;
        } else if (name == "src" || name == "data") {
            m_source = m_value;
        } else if (name == "rel") {
            m_rel = m_value.toLower();
        } else if (name == "media") {
            m_media = m_value;
        } else if (name == "title") {
            m_title = m_value;
        }
        m_state = State::beforeAttribute;
        if (!quoted && c == '>')
            startTag();
        return;
    }
    case State::rawText:
        // Up to the end tag of the script or style element: nothing inside is markup or text,
        // but a style element's text may import sheets.
        if (m_rawEnd == "</style")
            readStyle(c);
        if (lower(c) == m_rawEnd.at(m_tail)) {
            if (++m_tail == m_rawEnd.size()) {
                m_name = m_rawEnd.mid(2);
                m_state = State::endTag;
            }
        } else {
            m_tail = lower(c) == m_rawEnd.at(0) ? 1 : 0;
        }
        return;
    }
}

quint16 EpubDocumentWeigher::nameNumber(const QByteArray &name)
{
    const auto found = m_names.constFind(name);
    if (found != m_names.constEnd())
        return *found;
    // Past the names any document uses, the rest share a number (and are taken as inline).
    if (m_names.size() >= 0xffff)
        return 0xffff;
    const auto number = quint16(m_names.size());
    m_names.insert(name, number);
    m_kinds.push_back(
        quint8((breaksParagraph(name) ? breaks : 0) | (isVoid(name) ? empty : 0) | (closesItself(name) ? loose : 0)));
    return number;
}

quint8 EpubDocumentWeigher::kindOf(quint16 name) const
{
    return name < m_kinds.size() ? m_kinds[name] : 0;
}

int EpubDocumentWeigher::idNumber(const QByteArray &id)
{
    const auto found = m_ids.constFind(id);
    if (found != m_ids.constEnd())
        return *found;
    const int number = int(m_holderOfId.size());
    m_ids.insert(id, number);
    m_holderOfId.push_back(-1);
    return number;
}

void EpubDocumentWeigher::startTag()
{
    m_state = State::text;
    const QByteArray name = localName(m_name);
    if (name.isEmpty())
        return;
    const quint16 number = nameNumber(name);
    const quint8 kind = kindOf(number);
    if (kind & breaks)
        breakParagraph();

    const Open *parent = m_open.empty() ? nullptr : &m_open.back();
    const bool svg = (parent && parent->svg) || name == "svg";
    int holder = parent ? parent->holder : 0;
    if (svg) {
        // Only SVG elements are drawn, and only they can be copied by a `<use>`.
        if (!m_id.isEmpty()) {
            const int id = idNumber(m_id);
            if (m_holderOfId[std::size_t(id)] < 0) {
                const int held = int(m_holders.size());
                m_holders.emplace_back();
                m_holders[std::size_t(holder)].parts.push_back(held);
                m_holderOfId[std::size_t(id)] = held;
                holder = held;
            }
        }
        Holder &own = m_holders[std::size_t(holder)];
        ++own.svgElements;
        if (name == "use" && m_href.startsWith('#') && m_href.size() > 1)
            own.uses.push_back(idNumber(QByteArray::fromPercentEncoding(m_href.mid(1))));
        else if (name == "use")
            noteReference(m_href, true);
        else if (name == "image")
            noteReference(m_href, false);
        // Each element is drawn at least once, copied or not.
        if (++m_svgElements > m_limits.drawnElements)
            m_past = true;
    }

    // Style sheets it links, and documents of the book drawn inside it.
    if (name == "link" && m_rel.split(' ').contains("stylesheet"))
        noteSheet(m_href, m_media + '\n' + m_title + '\n' + m_rel);
    else if (name == "img")
        noteReference(m_source, false);
    else if (name == "object" || name == "iframe" || name == "embed" || name == "frame")
        noteReference(m_source, true);

    if (m_slash)
        return; // closed as it opens
    // Read as XML, every element that is not closed as it opens holds what follows up to its end
    // tag; the first end tag that closes another is no XML, and the document is then read as
    // HTML.
    if (m_xml) {
        m_xmlOpen.push_back(number);
        m_xmlDeepest = std::max(m_xmlDeepest, m_xmlOpen.size());
        if (m_xmlOpen.size() > mostOpenAsXml)
            m_past = true;
    }
    if (kind & empty)
        return;
    if (kind & loose) {
        // As HTML, the one before of its kind ends here, with what was left open inside it.
        for (std::size_t at = m_open.size(); at-- > 0;) {
            if (m_open[at].name == number) {
                while (m_open.size() > at)
                    closeElement();
                break;
            }
            if (m_open[at].counted)
                break;
        }
    }
    const bool counted = !(kind & loose);
    m_open.push_back(Open{number, holder, svg, counted});
    if (counted && ++m_depth > m_limits.depth)
        m_past = true;
    m_deepest = std::max(m_deepest, m_depth);
    if (m_open.size() > mostOpen)
        m_past = true;
    if (name == "script" || name == "style") {
        m_rawEnd = "</" + name;
        m_tail = 0;
        m_importMatched = 0;
        m_importing = false;
        m_state = State::rawText;
    }
}

void EpubDocumentWeigher::closeElement()
{
    if (m_open.back().counted)
        --m_depth;
    m_open.pop_back();
}

void EpubDocumentWeigher::endTag()
{
    m_state = State::text;
    const quint16 number = nameNumber(localName(m_name));
    if (kindOf(number) & breaks)
        breakParagraph();
    if (m_xml) {
        if (!m_xmlOpen.empty() && m_xmlOpen.back() == number) {
            m_xmlOpen.pop_back();
        } else {
            m_xml = false;
            m_xmlOpen.clear();
        }
    }
    // Closes the innermost open element of its name, and those left open inside it; an end tag
    // that closes nothing is passed over, as a browser passes over it.
    const auto found =
        std::find_if(m_open.rbegin(), m_open.rend(), [&](const Open &open) { return open.name == number; });
    if (found == m_open.rend())
        return;
    const std::size_t keep = std::size_t(m_open.rend() - found) - 1;
    while (m_open.size() > keep)
        closeElement();
}

std::vector<std::int64_t> EpubDocumentWeigher::holderValues() const
{
    // Each holder counts its own SVG elements, its parts and what its `<use>` elements copy,
    // each worked out once; a `<use>` that copies an element it stands in copies nothing, as the
    // engine draws nothing for it.
    const std::int64_t cap = m_limits.drawnElements + 1;
    enum : char { unseen, visiting, done };
    std::vector<char> state(m_holders.size(), unseen);
    std::vector<std::int64_t> value(m_holders.size(), 0);
    struct Frame {
        int holder;
        std::size_t next;
        std::int64_t sum;
    };
    std::vector<Frame> stack{{0, 0, m_holders[0].svgElements}};
    state[0] = visiting;
    while (!stack.empty()) {
        const std::size_t top = stack.size() - 1;
        const Holder &holder = m_holders[std::size_t(stack[top].holder)];
        const std::size_t edges = holder.parts.size() + holder.uses.size();
        if (stack[top].next >= edges) {
            const std::int64_t sum = std::min(stack[top].sum, cap);
            value[std::size_t(stack[top].holder)] = sum;
            state[std::size_t(stack[top].holder)] = done;
            stack.pop_back();
            if (!stack.empty())
                stack.back().sum = std::min(cap, stack.back().sum + sum);
            continue;
        }
        const std::size_t edge = stack[top].next++;
        const int target = edge < holder.parts.size()
            ? holder.parts[edge]
            : m_holderOfId[std::size_t(holder.uses[edge - holder.parts.size()])];
        if (target < 0 || state[std::size_t(target)] == visiting)
            continue;
        if (state[std::size_t(target)] == done) {
            stack[top].sum = std::min(cap, stack[top].sum + value[std::size_t(target)]);
            continue;
        }
        state[std::size_t(target)] = visiting;
        stack.push_back({target, 0, m_holders[std::size_t(target)].svgElements});
    }
    return value;
}

std::int64_t EpubDocumentWeigher::drawn() const
{
    return holderValues()[0];
}

QHash<QByteArray, std::int64_t> EpubDocumentWeigher::drawnByID() const
{
    const std::vector<std::int64_t> values = holderValues();
    QHash<QByteArray, std::int64_t> drawn;
    for (auto id = m_ids.constBegin(); id != m_ids.constEnd(); ++id) {
        const int holder = m_holderOfId[std::size_t(*id)];
        if (holder >= 0)
            drawn.insert(id.key(), values[std::size_t(holder)]);
    }
    return drawn;
}

EpubDocumentWeigher::Weight EpubDocumentWeigher::weight() const
{
    const int deepestAsXml = m_xml ? int(m_xmlDeepest) : 0;
    return Weight{std::max(m_deepest, deepestAsXml), m_longestParagraph, drawn()};
}

bool EpubDocumentWeigher::pastLimits() const
{
    if (m_past || (m_xml && m_xmlDeepest > std::size_t(m_limits.depth)))
        return true;
    return drawn() > m_limits.drawnElements;
}

} // namespace tobrin

// The document weigher reading markup as the bytes pass: tags, attributes, text, declarations
// and the elements open as HTML and as XML read them.

#include "EpubDocumentWeigher.h"
#include "EpubDocumentWeighing.h"

#include <QSet>

#include <algorithm>

namespace tobrin {

using namespace weighing;

namespace {

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Elements left open inside one another, whether or not they count in the depth: past this
// many, the document is past any depth a reader lays out. Read as XML, where whether they nest
// is known only when the document ends, a chapter may leave more open.
constexpr std::size_t mostOpen = 4096;
constexpr std::size_t mostOpenAsXml = 1024 * 1024;
// A document type's declarations longer than this are no book's: the document is past the
// limits.
constexpr qsizetype longestDeclaration = 1024 * 1024;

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

} // namespace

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
            m_state = State::text;
            endReference();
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
        const std::optional<QByteArray> fragment = name == "use" ? ownFragment(m_href) : std::nullopt;
        if (fragment)
            own.uses.push_back(idNumber(QByteArray::fromPercentEncoding(*fragment)));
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

} // namespace tobrin

/*
 * Takes a document's bytes in chunks of any size and keeps the running totals its weight is read
 * from. The first two bytes settle the encoding; after that, markup goes byte by byte through
 * feed(), while runs of plain text outside UTF-16 are counted in one step. A style sheet skips all
 * this and goes to readStyle(). Once m_past is set the remaining bytes are dropped, so weight()
 * then covers only what was read.
 */
#include "EpubDocumentWeigher.h"
#include "EpubDocumentWeighing.h"

#include <QSet>

#include <algorithm>

namespace tobrin {

using namespace weighing;

EpubDocumentWeigher::EpubDocumentWeigher(Limits limits, bool sheet)
    : m_limits(limits)
    , m_sheet(sheet)
{
    // Holder 0 is the document itself: startTag() indexes it for SVG elements with no open parent,
    // so it must exist before the first byte.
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
    // Without the test for a dot, section() would return the whole name, and a file called just
    // "html" would match.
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
                // No mark, so these two bytes are already a character: 00 3C is a big-endian "<"
                // and must be fed.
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
            // The loop's own increment then lands on the "<" or "&", or on the end of the chunk.
            at = end - 1;
            continue;
        }
        // Half a pair is kept in members, since a chunk may end between its two bytes.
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

void EpubDocumentWeigher::breakParagraph()
{
    m_paragraph = 0;
}

EpubDocumentWeigher::Weight EpubDocumentWeigher::weight() const
{
    // For <div><p><p></div> the XML depth reaches 3, but the mismatched end tag clears m_xml and
    // leaves the HTML depth of 1.
    const int deepestAsXml = m_xml ? int(m_xmlDeepest) : 0;
    return Weight{std::max(m_deepest, deepestAsXml), m_longestParagraph, drawn()};
}

bool EpubDocumentWeigher::pastLimits() const
{
    // The XML depth is judged here, not while reading, because a later end tag may still show the
    // document to be loose HTML.
    if (m_past || (m_xml && m_xmlDeepest > std::size_t(m_limits.depth)))
        return true;
    return drawn() > m_limits.drawnElements;
}

} // namespace tobrin

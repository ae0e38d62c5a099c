// The document weigher counting the style sheets a document links or imports.

#include "EpubDocumentWeigher.h"
#include "EpubDocumentWeighing.h"

#include <QRegularExpression>

#include <algorithm>

namespace tobrin {

using namespace weighing;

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

} // namespace tobrin

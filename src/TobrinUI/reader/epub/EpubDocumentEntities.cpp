// The document weigher weighing the entities a document declares: what each expands to where
// the document names it.

#include "EpubDocumentWeigher.h"
#include "EpubDocumentWeighing.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>

namespace tobrin {

using namespace weighing;

QHash<QString, QString> declaredEntities(const QString &declarations)
{
    static const QRegularExpression declaration(
        QStringLiteral(R"re(<!ENTITY\s+([^\s%>]+)\s+(?:"([^"]*)"|'([^']*)'))re"),
        QRegularExpression::CaseInsensitiveOption);
    QHash<QString, QString> declared;
    for (auto found = declaration.globalMatch(declarations); found.hasNext();) {
        const QRegularExpressionMatch match = found.next();
        if (!declared.contains(match.captured(1)))
            declared.insert(match.captured(1), match.capturedStart(2) >= 0 ? match.captured(2) : match.captured(3));
    }
    return declared;
}

QHash<QString, std::int64_t> expandedEntityLengths(const QString &declarations, std::int64_t limit)
{
    static const QRegularExpression reference(QStringLiteral(R"(&([^\s&;#]+);)"));
    constexpr int deepest = 64;
    const QHash<QString, QString> declared = declaredEntities(declarations);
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

void EpubDocumentWeigher::endReference()
{
    // A character reference or an entity the document does not declare stands for one
    // character; one it declares, for all it expands to.
    const QString name = QString::fromLatin1(m_referenceName);
    const auto declared = m_entities.constFind(name);
    if (declared == m_entities.constEnd()) {
        textCharacter();
        return;
    }
    // What an entity named inside another expands to is counted in that one's length already.
    if (m_expanding == 0) {
        m_expanded += *declared;
        if (m_expanded > m_limits.expandedChars) {
            m_past = true;
            return;
        }
    }
    const auto markup = m_entityMarkup.constFind(name);
    if (markup == m_entityMarkup.constEnd()) {
        addText(*declared);
        return;
    }
    // The parser reads the markup an entity holds where the document names it, as if written
    // there: its elements nest and its drawings are drawn like the document's own. Its length
    // is within the limit on what entities add, and so is the depth of the entities it names.
    ++m_expanding;
    const QByteArray text = *markup;
    for (const char c : text) {
        if (m_past)
            break;
        feed(static_cast<unsigned char>(c));
    }
    --m_expanding;
}

void EpubDocumentWeigher::endDeclaration()
{
    if (m_declaration.contains("<!ENTITY") || m_declaration.contains("<!entity")) {
        const QString declarations = QString::fromUtf8(m_declaration);
        m_entities.insert(expandedEntityLengths(declarations, m_limits.expandedChars));
        const QHash<QString, QString> declared = declaredEntities(declarations);
        for (auto entity = declared.constBegin(); entity != declared.constEnd(); ++entity) {
            if (entity.value().contains(u'<'))
                m_entityMarkup.insert(entity.key(), entity.value().toUtf8());
        }
    }
    m_declaration.clear();
}

} // namespace tobrin

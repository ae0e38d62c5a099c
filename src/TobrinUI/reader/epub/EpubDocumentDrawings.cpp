// The document weigher counting what a document draws: its SVG elements with what their `<use>`
// elements copy, and the pictures and copies it draws of the book's other documents.

#include "EpubDocumentWeigher.h"
#include "EpubDocumentWeighing.h"

#include <QDir>

#include <algorithm>

namespace tobrin {

using namespace weighing;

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

std::optional<QByteArray> EpubDocumentWeigher::ownFragment(const QByteArray &address) const
{
    const qsizetype hash = address.indexOf('#');
    if (hash < 0 || hash + 1 == address.size())
        return std::nullopt;
    const QByteArray file = address.left(hash);
    if (!file.isEmpty()) {
        if (m_path.isEmpty() || !namesAnotherDocument(file))
            return std::nullopt;
        // Read as the book's other addresses are: from this document's folder, decoded.
        const QString directory = m_path.left(std::max<qsizetype>(0, m_path.lastIndexOf(u'/')));
        QString path = QString::fromUtf8(
            QByteArray::fromPercentEncoding(file.left(file.indexOf('?') < 0 ? file.size() : file.indexOf('?'))));
        if (!path.startsWith(u'/') && !directory.isEmpty())
            path = directory + u'/' + path;
        path = QDir::cleanPath(path);
        if (path.startsWith(u'/'))
            path.remove(0, 1);
        if (path != m_path)
            return std::nullopt;
    }
    return address.mid(hash + 1);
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

} // namespace tobrin

/*
 * Holds the list of readable types and narrows other lists to it.
 */
#include "model/ReadableBookPolicy.h"

#include <algorithm>

namespace tobrin {

const QStringList &ReadableBookPolicy::fileTypes()
{
    static const QStringList types{QStringLiteral("EPUB"), QStringLiteral("PDF")};
    return types;
}

QStringList ReadableBookPolicy::normalizedFileTypes(const QStringList &types)
{
    QStringList result;
    // For example, " pdf ", "Epub", "PDF" and "mobi" become "EPUB" and "PDF": trimming and
    // upper-casing come first so that both checks compare like with like.
    for (const QString &type : types) {
        const QString normalized = type.trimmed().toUpper();
        if (fileTypes().contains(normalized) && !result.contains(normalized))
            result.append(normalized);
    }
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace tobrin

#pragma once

#include <QStringList>

namespace tobrin {

// The file types the system can read: EPUB (a "kepub" file counts as EPUB) and PDF. The
// catalogue asks the server for these only, and every list of type names is narrowed to them.
class ReadableBookPolicy {
public:
    ReadableBookPolicy() = delete;

    // Exactly ["EPUB", "PDF"].
    static const QStringList &fileTypes();

    // Trims and upper-cases every entry, keeps only the readable types, drops duplicates and
    // sorts: one of [], ["EPUB"], ["PDF"], ["EPUB", "PDF"].
    static QStringList normalizedFileTypes(const QStringList &types);
};

} // namespace tobrin

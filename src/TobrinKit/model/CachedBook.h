#pragma once

#include "model/BookFile.h"
#include "model/ReaderFormat.h"

#include <QUrl>

namespace tobrin {

// A book file stored on this device: the edition it holds (with the stored file's name), where
// it lies inside the downloaded-books folder, and the reader that opens it. It names the file
// but does not own it.
struct CachedBook {
    qint64 bookID = 0;
    BookFile file{};
    QUrl fileURL{};
    ReaderFormat format = ReaderFormat::unsupported; // readerFormat(file)

    bool operator==(const CachedBook &) const = default;
};

} // namespace tobrin

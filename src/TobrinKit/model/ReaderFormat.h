#pragma once

#include "model/RawValue.h"

namespace tobrin {

struct BookFile;

// Which reader opens a book file. Has a text form but no JSON form.
enum class ReaderFormat {
    epub,
    pdf,
    unsupported,
};

template<>
struct RawValueCases<ReaderFormat> {
    static constexpr const char *typeName = "ReaderFormat";
    static constexpr bool codesAsJson = false;
    static constexpr std::array cases{
        std::pair{ReaderFormat::epub, "epub"},
        std::pair{ReaderFormat::pdf, "pdf"},
        std::pair{ReaderFormat::unsupported, "unsupported"},
    };
};

QString title(ReaderFormat format);
bool canOpen(ReaderFormat format);

// The reader for a file, from its format label: "epub" and "kepub" open in the EPUB reader,
// "pdf" in the PDF reader, everything else is unsupported.
ReaderFormat readerFormat(const BookFile &file);

} // namespace tobrin

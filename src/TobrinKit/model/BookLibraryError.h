#pragma once

#include "support/UserFacingError.h"

#include <QString>

#include <exception>
#include <string>

namespace tobrin {

// A book file that cannot be opened, saved or downloaded on this device. Thrown as an
// exception; `message()` is the whole of what the user sees.
class BookLibraryError : public std::exception, public UserFacingError {
public:
    enum class Kind {
        unsupported, // payload: the format label of the file that cannot be read (e.g. CBZ)
        writeFailed, // payload: the platform's description of the write failure
        missingFile,
    };

    static BookLibraryError unsupported(QString label) { return BookLibraryError(Kind::unsupported, std::move(label)); }
    static BookLibraryError writeFailed(QString detail)
    {
        return BookLibraryError(Kind::writeFailed, std::move(detail));
    }
    static BookLibraryError missingFile() { return BookLibraryError(Kind::missingFile, {}); }

    // The detail `writeFailed` carries when the EPUB reader page is not among the resources.
    static QString epubResourcesMissingDetail();

    Kind kind() const { return m_kind; }
    // The label of `unsupported` or the detail of `writeFailed`; empty for `missingFile`.
    const QString &payload() const { return m_payload; }

    QString message() const override;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const BookLibraryError &other) const
    {
        return m_kind == other.m_kind && m_payload == other.m_payload;
    }

private:
    BookLibraryError(Kind kind, QString payload);

    Kind m_kind;
    QString m_payload;
    std::string m_what;
};

} // namespace tobrin

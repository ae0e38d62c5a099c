/*
 * Composes the user-visible text for each kind of book file error, once in the constructor for
 * what() and again on each call of message().
 */
#include "model/BookLibraryError.h"

namespace tobrin {

// message() reads m_kind and m_payload, so m_what must stay declared after both in the class:
// members are initialised in declaration order.
BookLibraryError::BookLibraryError(Kind kind, QString payload)
    : m_kind(kind)
    , m_payload(std::move(payload))
    , m_what(message().toStdString())
{
}

QString BookLibraryError::epubResourcesMissingDetail()
{
    return QStringLiteral("The EPUB reader resources are missing.");
}

QString BookLibraryError::message() const
{
    switch (m_kind) {
    case Kind::unsupported:
        return QStringLiteral(u"Tobrin doesn\u2019t open ") + m_payload +
            QStringLiteral(u" yet \u2014 read it in your Vellacor web reader.");
    case Kind::writeFailed:
        // The blank stays even when the detail is empty.
        return QStringLiteral("Could not save the book on this device. ") + m_payload;
    case Kind::missingFile:
        return QStringLiteral("This book has no downloadable file.");
    }
    return {};
}

} // namespace tobrin

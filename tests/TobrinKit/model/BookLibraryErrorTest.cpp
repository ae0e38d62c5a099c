/*
 * Tests the text shown for each kind of book error and when two errors are equal. The factory
 * functions fix the kind and, for two of them, a detail that goes into the message and takes part
 * in the comparison.
 */
#include "model/BookLibraryError.h"

#include <gtest/gtest.h>

using namespace tobrin;

TEST(BookLibraryError, Messages)
{
    struct Case {
        BookLibraryError error;
        QString message;
    };
    // The escaped bytes are a curly apostrophe and a long dash in UTF-8, hence fromUtf8(). An
    // empty detail still leaves the space after the sentence.
    const Case cases[] = {
        {BookLibraryError::unsupported(QStringLiteral("CBZ")),
         QString::fromUtf8("Tobrin doesn\xe2\x80\x99t open CBZ yet \xe2\x80\x94 read it in your Vellacor web reader.")},
        {BookLibraryError::writeFailed(QString()), QStringLiteral("Could not save the book on this device. ")},
        {BookLibraryError::writeFailed(QStringLiteral("No space left on device")),
         QStringLiteral("Could not save the book on this device. No space left on device")},
        {BookLibraryError::writeFailed(BookLibraryError::epubResourcesMissingDetail()),
         QStringLiteral("Could not save the book on this device. The EPUB reader resources are missing.")},
        {BookLibraryError::missingFile(), QStringLiteral("This book has no downloadable file.")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        // what() has to carry the same text as UTF-8, or the apostrophe and dash would not
        // survive.
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.message);
    }
}

TEST(BookLibraryError, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(BookLibraryError::missingFile(), BookLibraryError::missingFile());
    EXPECT_NE(BookLibraryError::unsupported(QStringLiteral("CBZ")),
              BookLibraryError::unsupported(QStringLiteral("CBR")));
    // The same detail under another kind is not equal.
    EXPECT_NE(BookLibraryError::unsupported(QStringLiteral("x")), BookLibraryError::writeFailed(QStringLiteral("x")));
    EXPECT_NE(BookLibraryError::writeFailed(QString()), BookLibraryError::missingFile());
}

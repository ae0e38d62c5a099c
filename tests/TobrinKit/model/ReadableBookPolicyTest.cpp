/*
 * Checks which file types count as readable and how a list of them is normalized: entries are
 * trimmed, upper-cased, filtered, stripped of duplicates and sorted.
 */
#include "model/ReadableBookPolicy.h"

#include <gtest/gtest.h>

using namespace tobrin;

TEST(ReadableBookPolicy, FileTypesAreEpubThenPdf)
{
    EXPECT_EQ(ReadableBookPolicy::fileTypes(), (QStringList{QStringLiteral("EPUB"), QStringLiteral("PDF")}));
}

TEST(ReadableBookPolicy, NormalizedFileTypesKeepOnlyReadableTypesOnceAndSorted)
{
    struct Case {
        QStringList input;
        QStringList expected;
    };
    // In the first row " pdf" and "PDF" both become PDF and are kept once, while cbz and the null
    // string drop out. Only outer whitespace is removed, so "e pub" matches nothing.
    const Case cases[] = {
        {{QStringLiteral(" pdf"), QStringLiteral("Epub"), QStringLiteral("PDF"), QStringLiteral("cbz"), QString()},
         {QStringLiteral("EPUB"), QStringLiteral("PDF")}},
        {{QStringLiteral("KEPUB")}, {}},
        {{QStringLiteral("pdf\n"), QStringLiteral("pdf")}, {QStringLiteral("PDF")}},
        {{QStringLiteral("PDF"), QStringLiteral("EPUB")}, {QStringLiteral("EPUB"), QStringLiteral("PDF")}},
        {{QStringLiteral("e pub"), QStringLiteral("mobi")}, {}},
        {{}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReadableBookPolicy::normalizedFileTypes(c.input), c.expected) << c.input.join(u'|').toStdString();
}

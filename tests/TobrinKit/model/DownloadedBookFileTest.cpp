/*
 * Checks that DownloadedBookFile, which holds a file's bytes with an optional name and MIME type,
 * survives JSON, refuses bad input and compares by content. JSON cannot carry raw bytes, so they
 * travel as Base64 text.
 */
#include "model/DownloadedBookFile.h"

#include "RecordJsonTesting.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

TEST(DownloadedBookFile, JsonHoldsTheBytesAsBase64)
{
    const DownloadedBookFile bare{.data = QByteArray("PK\x03\x04", 4)};
    // The first three bytes, 50 4B 03 in hex, encode to "UEsD", and the remaining 04 to "BA" with
    // two padding signs.
    EXPECT_EQ(text(bare.toJson()), R"({"data":"UEsDBA=="})");
    EXPECT_EQ(roundTrip(bare), bare);

    const DownloadedBookFile named{.data = QByteArray("%PDF-1.7"),
                                   .fileName = QStringLiteral("Book.pdf"),
                                   .mimeType = QStringLiteral("application/pdf")};
    EXPECT_EQ(roundTrip(named), named);

    const DownloadedBookFile read = DownloadedBookFile::fromJson(parseJson(R"({"data":"UEsDBA==","fileName":null})"));
    EXPECT_EQ(read, bare);
}

TEST(DownloadedBookFile, ReadingRefusesMissingOrMalformedData)
{
    // QByteArray::fromBase64 skips illegal characters by default, so refusing "not base64!" takes
    // a strict decode.
    for (const char *json : {R"({"fileName":"a.epub"})", R"({"data":"not base64!"})", R"({"data":12})",
                             R"({"data":"UEsDBA==","mimeType":1})"})
        EXPECT_FALSE(decodeError([&] { DownloadedBookFile::fromJson(parseJson(json)); }).isEmpty()) << json;
}

TEST(DownloadedBookFile, EqualityAndHashingCompareBytes)
{
    const DownloadedBookFile a{.data = QByteArray("abc")};
    const DownloadedBookFile b{.data = QByteArray("abd")};
    DownloadedBookFile typed = a;
    typed.mimeType = QStringLiteral("application/epub+zip");
    // The typed copy has the same bytes as a but counts separately because of its MIME type.
    EXPECT_EQ(QSet<DownloadedBookFile>({a, a, b, typed}).size(), 3);
}

#include "store/ProgressEdition.h"

#include "model/CachedBook.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace tobrin;

namespace {

// A kept EPUB place and the file the reader opens now, by the marks that tell files apart.
struct FileCase {
    const char *name;
    std::optional<QString> keptDigest;
    std::optional<qint64> keptFileID;
    std::optional<qint64> keptSize;
    std::optional<QString> openedDigest;
    qint64 openedFileID;
    std::optional<qint64> openedSize;
    bool startsAtKeptLocation;
};

void PrintTo(const FileCase &c, std::ostream *out)
{
    *out << c.name;
}

class ProgressEditionTest : public ::testing::TestWithParam<FileCase> { };

// The location kept for a book is where its reader starts only in the file it was read in; in
// another file (the server's was replaced) the kept fraction decides. A place kept before its
// file's size was kept with it, or a file whose size cannot be read, counts as the same file, so
// no reader is moved off its place by a stored file of an older version.
TEST_P(ProgressEditionTest, aKeptLocationStartsTheReaderOnlyInTheFileItWasReadIn)
{
    const FileCase &c = GetParam();
    BookDetail opened;
    opened.summary.id = 4;
    CachedBook downloaded;
    downloaded.bookID = 4;
    downloaded.file.id = c.openedFileID;
    downloaded.file.documentDigest = c.openedDigest;
    downloaded.format = ReaderFormat::epub;
    ProgressSnapshot kept;
    kept.bookID = 4;
    kept.percentage = 0.72;
    kept.cfi = u"epubcfi(/6/12!/4/2/1:0)"_s;
    kept.digest = c.keptDigest;
    kept.fileID = c.keptFileID;
    kept.fileSize = c.keptSize;

    const ReaderSession session = openedReaderSession(opened, downloaded, kept, c.openedSize);
    EXPECT_EQ(session.startCFI.value_or(u"(none)"_s).toStdString(),
              c.startsAtKeptLocation ? kept.cfi->toStdString() : "(none)");
    EXPECT_EQ(session.startPercent, 0.72);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProgressEditionTest,
    ::testing::Values(FileCase{"sameDigest", u"d1"_s, 7, 1000, u"d1"_s, 7, 1000, true},
                      // The server kept the old digest of a file it replaced.
                      FileCase{"sameDigestOtherSize", u"d1"_s, 7, 1000, u"d1"_s, 7, 1200, false},
                      FileCase{"otherDigest", u"d1"_s, 7, 1000, u"d2"_s, 7, 1000, false},
                      FileCase{"sameIdAndSize", std::nullopt, 7, 1000, std::nullopt, 7, 1000, true},
                      FileCase{"sameIdOtherSize", std::nullopt, 7, 1000, std::nullopt, 7, 1200, false},
                      FileCase{"otherId", std::nullopt, 7, 1000, std::nullopt, 8, 1000, false},
                      FileCase{"keptWithoutItsSize", std::nullopt, 7, std::nullopt, std::nullopt, 7, 1200, true},
                      FileCase{"keptWithoutAnyMark", std::nullopt, std::nullopt, std::nullopt, u"d2"_s, 8, 1200, true},
                      FileCase{"openedSizeUnknown", std::nullopt, 7, 1000, std::nullopt, 7, std::nullopt, true}),
    [](const ::testing::TestParamInfo<FileCase> &info) { return std::string(info.param.name); });

} // namespace

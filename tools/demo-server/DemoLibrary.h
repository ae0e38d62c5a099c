#pragma once

#include "support/FakeLibrary.h"

#include <QByteArray>
#include <QSize>
#include <QString>

namespace tobrin::demo {

// The library the demo server serves: a few libraries and a few hundred books with authors,
// series, genres, tags, shelves and magic shelves, real small EPUB and PDF files, and books the
// client cannot read (comics, MOBI) as a real library has them. The same seed gives the same library.
test::FakeLibrary makeDemoLibrary(quint64 seed, int bookCount);

// Gives the first book whose primary file is an EPUB a 60-chapter file and the first whose
// primary file is a PDF a 240-page one (their digests made again). Says which on standard error.
void lengthenFirstBooks(test::FakeLibrary &library);

// Gives the second book whose primary file is an EPUB a file of three chapters whose second is
// about 6 MiB of numbered paragraphs ("Paragraph N of chapter 2."). Says which on standard error.
void giveLongChapter(test::FakeLibrary &library);

// Adds the EPUB file at `path` as one more book of the first library that takes EPUB files: its
// title and authors as its package document gives them (the file name, and no author, when it
// cannot be read), added now. Throws std::runtime_error when the file cannot be read.
void addEpubFile(test::FakeLibrary &library, const QString &path);

// A JPEG cover of `size` for `book`: its title and authors on a colour of its own.
QByteArray drawDemoCover(const test::FakeBook &book, QSize size);

} // namespace tobrin::demo

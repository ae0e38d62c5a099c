#pragma once

#include "support/ZipTesting.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tobrin::test {

// Books made to show one trait each: a chapter is any document the test writes, the contents
// come as a navigation document or, for the older form, an NCX file written by the test.
struct FixtureChapter {
    QString file;        // under OEBPS/
    QByteArray document; // the whole chapter document
};

// A chapter document titled `title` whose body is `body` (markup, written as it is).
QByteArray chapterDocument(const QString &title, const QString &body);

// The entries of an EPUB with `chapters` in reading order: "mimetype", the container, the
// package, the contents (a navigation document listing every chapter, or `ncx` as "toc.ncx"
// when given) and the chapters. Tests may change or add entries before packing them.
QList<ZipPart> fixtureBookEntries(const QList<FixtureChapter> &chapters, const std::optional<QByteArray> &ncx = {});

// A book of `count` short chapters, "chapter-N.xhtml" titled "Chapter N" and deflated, where
// chapter `special` (counted from 1) is `part` (its name given by the book).
QByteArray bookWithChapter(int count, int special, std::optional<ZipPart> part);

// A book of three chapters, "chapter-1.xhtml" to "chapter-3.xhtml", whose second holds
// `paragraphs` numbered paragraphs (ids "p1", "p2", …) of lengths that vary, so that screens
// begin inside paragraphs; the other two are short.
QByteArray bookWithNumberedParagraphs(int paragraphs);

// The entries of a book of `count` chapters that each unpack to `bytes` zero bytes, from data
// of their own: a book whose check takes long, with nothing in it to refuse.
QList<ZipPart> bookOfLongChapters(int count, qint64 bytes);

// An SVG drawing of `levels` groups, each of which copies the one before ten times by `<use>`
// elements, the last of them drawn (before the groups are defined, with `drawnFirst`): ten to the
// power of `levels` rectangles out of a few kilobytes.
QByteArray svgCopyingItself(int levels, bool drawnFirst = false);

} // namespace tobrin::test

#pragma once

#include <QtGlobal>

#include <optional>

namespace tobrin {

// One rule turns PDF pages into fractions of the book and back, wherever a position crosses
// between the two (the reader, the stores, the book page, the positions sent to other devices),
// so that a page handed from one computer to another comes back as the same page: page p of n
// is reported as p ÷ n, and a fraction f is shown as the nearest page, round(f × n) with halves
// away from zero, held to 1…n. page(fraction(p)) == p for every page, also when the server keeps
// the figure to two decimals of a per cent (3 ÷ 7 comes back as 42.86 %: 3.0002 pages, page 3)
// for any document under 100 pages; 0 gives the first page and 1 the last.

// The fraction page `page` of `pageCount` stands for; 0 without pages.
double pdfFractionForPage(qint64 page, qint64 pageCount);

// The page, counted from 1, that shows `fraction`; the first page without a page count, and
// for a fraction that is not a number.
int pdfPageForFraction(double fraction, std::optional<qint64> pageCount);

// The page a PDF of `pageCount` pages opens at for a kept position: its page stands for a page
// of the file it was read in, so it is used only in a file of that many pages (`pagesOfPage`;
// when that is not known, any page within the file). In a file of another count (the server's
// file was replaced) the fraction decides the page, never the old page held to the new file's
// end. None when neither gives a page.
std::optional<int> pdfStartPage(std::optional<int> page, std::optional<qint64> pagesOfPage,
                                std::optional<double> fraction, qint64 pageCount);

} // namespace tobrin

#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

class QAbstractItemModel;

namespace tobrin {

// One row of a PDF's outline, flattened.
struct PdfOutlineEntry {
    QUuid id;      // new for every entry read
    QString label; // trimmed, never empty: "Untitled" stands in for a blank one
    int depth = 0; // 0 for a top-level entry
    // The destination: the index of its page, counted from 0. Absent when the entry has no
    // destination, or one outside the document.
    std::optional<int> pageIndex;

    bool hasDestination() const { return pageIndex.has_value(); }
};

// The outline of a PDF comes from outside: it is read under fixed limits, in a helper process
// (PdfOutlineReader), and everything that process writes is checked again here.
namespace PdfOutline {

// Levels walked (depth 0 to maxDepth - 1) and entries kept; what lies beyond is left out.
inline constexpr int maxDepth = 64;
inline constexpr int maxEntries = 10000;

// The CPU time the helper may spend on one document. A real book's outline (a 930-page manual)
// takes about four seconds of it, and on a machine whose caches other work keeps busy a 600-entry
// outline took five; a file that loops takes all of it. Measured in the helper's own time, so
// that a machine busy with other work does not cost a book its outline.
inline constexpr int helperCpuSeconds = 20;
// A build under AddressSanitizer runs the helper several times slower: its CPU time, and the
// reader's wait for it, grow by as much.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int helperSlowdown = 4;
#else
inline constexpr int helperSlowdown = 1;
#endif

// The label trimmed of white space and new lines, or "Untitled" when nothing is left.
QString displayLabel(const QString &label);

// Walks a bookmark model (QPdfBookmarkModel's Title and Page roles) depth-first, parents before
// their children, under the limits above, and writes the entries as compact JSON:
// {"entries":[{"label":"…","depth":0,"page":3},…]}; "page" is left out below 0.
QByteArray encode(const QAbstractItemModel &bookmarks);

// The entries of encode()'s output for a document of `pageCount` pages, or nullopt when the
// bytes are no such output: not JSON, a wrong type, a depth out of range or skipping a level,
// more than maxEntries entries. A page outside the document counts as no destination.
std::optional<std::vector<PdfOutlineEntry>> decode(const QByteArray &json, int pageCount);

// The entry to mark while `currentPage` (counted from 1) is shown: the last entry in outline
// order whose page is at or before it; nullopt when none is.
std::optional<qsizetype> activeEntry(const std::vector<PdfOutlineEntry> &outline, int currentPage);

} // namespace PdfOutline

} // namespace tobrin

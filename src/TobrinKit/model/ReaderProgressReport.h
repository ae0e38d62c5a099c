#pragma once

#include "model/ReadingProgressUpdate.h"

namespace tobrin {

// The update a reader's report of a place it went to becomes, for the book the reader shows
// (whatever the payload says). A fraction that is not a number counts as the start of the book:
// it must never reach the outbox or an integer conversion.
ReadingProgressUpdate epubProgressUpdate(qint64 bookID, EpubProgressPayload payload);
ReadingProgressUpdate pdfProgressUpdate(qint64 bookID, PdfProgressPayload payload);

} // namespace tobrin

#pragma once

#include "model/ReaderFormat.h"

#include <QByteArray>

namespace tobrin {

// Whether `bytes` end as a whole file of the format must: an EPUB (a zip) with the zip's end
// record, a PDF with its "%%EOF" marker within the last 1024 bytes. A body cut short where no
// length told it fails this. An unsupported format is not looked at.
bool endsAsWholeFile(ReaderFormat format, const QByteArray &bytes);

} // namespace tobrin

#pragma once

namespace tobrin {

// Registers the "tobrin-reader" scheme the EPUB reader page is served from. Must run before
// the QApplication is made, once per process.
void registerReaderScheme();

} // namespace tobrin

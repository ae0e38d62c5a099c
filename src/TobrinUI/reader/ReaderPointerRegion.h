#pragma once

namespace tobrin {

// Where the pointer is over a reader: the middle, the top band, the bottom band, or one of
// the two side bands.
enum class ReaderPointerRegion { inside, top, bottom, leading, trailing };

} // namespace tobrin

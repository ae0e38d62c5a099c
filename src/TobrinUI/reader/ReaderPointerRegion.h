#pragma once

namespace tobrin {

// Where the pointer is over a reader: the top and bottom bands, the leading and trailing edge
// bands, or anywhere else.
enum class ReaderPointerRegion {
    inside,
    top,
    bottom,
    leading,
    trailing,
};

} // namespace tobrin

#pragma once

#include <QtGlobal>

namespace tobrin {

// A request to move the open reader of a book to a fraction of it (0 to 1, despite the name).
// Readers react to a change of the jump value, so a jump equal to the previous one is no new
// request.
struct ReaderJump {
    qint64 bookID = 0;
    double percent = 0;

    bool operator==(const ReaderJump &) const = default;
};

} // namespace tobrin

/*
 * Turns a stored 0–100 reading progress into the fraction a reader starts from.
 */
#include "model/ReaderSession.h"

#include <algorithm>
#include <cmath>

namespace tobrin {

std::optional<double> ReaderSession::startPercentFromReadProgress(std::optional<double> readProgress)
{
    if (!readProgress)
        return std::nullopt;
    // Tested before the clamp, which would let NaN through and turn infinity into 1.
    if (!std::isfinite(*readProgress))
        return 0.0;
    return std::clamp(*readProgress / 100.0, 0.0, 1.0);
}

} // namespace tobrin

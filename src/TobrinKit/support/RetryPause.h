#pragma once

#include <algorithm>

namespace tobrin {

// The pause before a request the system repeats by itself is asked again, after `failuresInRow`
// failures in a row (at least one): 2 seconds, doubling with each failure, at most a minute.
inline double retryPauseSeconds(int failuresInRow)
{
    const int doublings = std::clamp(failuresInRow - 1, 0, 5);
    return std::min(2.0 * double(1 << doublings), 60.0);
}

} // namespace tobrin

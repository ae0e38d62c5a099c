#pragma once

#include <QtGlobal>

#include <algorithm>
#include <chrono>

namespace tobrin::test {

// The factor by which the deadlines of a test's waits are stretched: TOBRIN_TEST_TIME_SCALE,
// which the test set-up gives a build that runs several times slower (the sanitizers), else 1.
// Only the deadlines: a wait still ends as soon as what it waits for holds.
inline int timeScale()
{
    static const int scale = std::max(1, qEnvironmentVariableIntValue("TOBRIN_TEST_TIME_SCALE"));
    return scale;
}

inline std::chrono::milliseconds scaledDeadline(std::chrono::milliseconds deadline)
{
    return deadline * timeScale();
}

} // namespace tobrin::test

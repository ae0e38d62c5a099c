#pragma once

#include <QtGlobal>

#include <algorithm>
#include <chrono>

namespace tobrin::test {

#ifndef TOBRIN_TEST_TIME_SCALE
#define TOBRIN_TEST_TIME_SCALE 1
#endif

// The factor by which the deadlines of a test's waits are stretched: 1, or more where the build
// runs several times slower (the test set-up gives the sanitizer build 3); the environment's
// TOBRIN_TEST_TIME_SCALE, when set, stands over it. Only the deadlines: a wait still ends as soon
// as what it waits for holds.
inline int timeScale()
{
    static const int scale = [] {
        bool set = false;
        const int asked = qEnvironmentVariableIntValue("TOBRIN_TEST_TIME_SCALE", &set);
        return std::max(1, set ? asked : TOBRIN_TEST_TIME_SCALE);
    }();
    return scale;
}

inline std::chrono::milliseconds scaledDeadline(std::chrono::milliseconds deadline)
{
    return deadline * timeScale();
}

} // namespace tobrin::test

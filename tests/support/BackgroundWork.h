#pragma once

#include <gtest/gtest.h>

#include <chrono>

class QNetworkAccessManager;

namespace tobrin::test {

// Runs the event loop until no coroutine waits on a network reply, a timer or a background
// thread any more, ending timers at once (and aborting every unfinished reply of `abortOn`, if
// given), or until `limit` has passed. Whether everything ended. A timer that its work keeps
// arming again is ended only so often, then left to its owner.
//
// A test that ends while work it started still waits (a request its server never answered, a
// pause of an hour) would leave those frames and all they hold behind, and a leak check could
// not tell them from real leaks. Servers should be gone first, so that their requests end too,
// and whatever owns the waiting work still whole.
bool letBackgroundWorkEnd(std::chrono::milliseconds limit = std::chrono::seconds(10),
                          QNetworkAccessManager *abortOn = nullptr);

// After each test, once its fixture (and with it its servers) is gone: lets what it started end.
class BackgroundWorkListener : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override { letBackgroundWorkEnd(); }
};

} // namespace tobrin::test

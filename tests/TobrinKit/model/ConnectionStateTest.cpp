/*
 * Checks ConnectionState, a value with one case per connection outcome, some of which carry a
 * detail text or an HTTP status. The label and the offline flag depend on the case alone, while
 * equality also takes the payload into account. Two states can therefore look the same to the user
 * and still be unequal.
 */
#include "model/ConnectionState.h"

#include <gtest/gtest.h>

using namespace tobrin;

TEST(ConnectionState, LabelsAndOfflineFlag)
{
    struct Case {
        ConnectionState state;
        const char *label;
        bool offline;
    };
    // A detail does not reach the label: "Host not found" still reads Offline. Only the offline
    // case sets the flag; a 503 or an invalid response does not.
    const Case cases[] = {
        {ConnectionState::signedOut(), "Signed out", false},
        {ConnectionState::checking(), "Checking connection", false},
        {ConnectionState::connected(), "Connected", false},
        {ConnectionState::offline(), "Offline", true},
        {ConnectionState::offline(QStringLiteral("Host not found")), "Offline", true},
        {ConnectionState::serverError(503), "Server unavailable", false},
        {ConnectionState::invalidResponse(), "Invalid server response", false},
        {ConnectionState::invalidResponse(QStringLiteral("Bad JSON")), "Invalid server response", false},
        {ConnectionState::authenticationRequired(), "Sign in required", false},
        {ConnectionState::forbidden(), "Access denied", false},
        {ConnectionState::localFailure(QStringLiteral("Keychain error 7")), "Problem on this device", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.state.label(), QString::fromUtf8(c.label));
        EXPECT_EQ(c.state.isOffline(), c.offline) << c.label;
    }
    // A state that has not been set yet counts as signed out.
    EXPECT_EQ(ConnectionState(), ConnectionState::signedOut());
}

TEST(ConnectionState, EqualityComparesCaseAndPayload)
{
    EXPECT_NE(ConnectionState::offline(QStringLiteral("Timed out")), ConnectionState::offline());
    // A detail that is present but null differs from no detail, although QString itself treats
    // null and empty as equal.
    EXPECT_NE(ConnectionState::offline(QString()), ConnectionState::offline());
    EXPECT_EQ(ConnectionState::offline(QStringLiteral("x")), ConnectionState::offline(QStringLiteral("x")));
    EXPECT_NE(ConnectionState::serverError(503), ConnectionState::serverError(500));
    EXPECT_EQ(ConnectionState::serverError(503), ConnectionState::serverError(503));
    EXPECT_EQ(ConnectionState::serverError(503).status(), 503);
    // Cases without a status report an absent value, not 0.
    EXPECT_EQ(ConnectionState::offline().status(), std::nullopt);
    // The same detail under two cases does not make them equal.
    EXPECT_NE(ConnectionState::invalidResponse(QStringLiteral("x")), ConnectionState::offline(QStringLiteral("x")));
    EXPECT_NE(ConnectionState::connected(), ConnectionState::checking());
    EXPECT_EQ(ConnectionState::invalidResponse(QStringLiteral("x")).detail(), QStringLiteral("x"));
}

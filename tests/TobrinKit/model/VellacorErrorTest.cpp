/*
 * Checks the texts of VellacorError, its equality, and its behaviour when thrown. Errors are made
 * by the named factories, some with a status or a detail text as payload. message() and what()
 * have to give the same text, and the kind and status must still be readable after a catch as
 * std::exception.
 */
#include "model/VellacorError.h"

#include <gtest/gtest.h>

using namespace tobrin;

TEST(VellacorError, Messages)
{
    struct Case {
        VellacorError error;
        QString message;
    };
    // A detail follows the fixed sentence after one space, and only an empty detail drops that
    // space. It is not trimmed: the detail " " leaves two spaces after the full stop. Status codes
    // are printed as plain decimals without a range check or digit grouping, so -1 and 10000
    // appear unchanged.
    const Case cases[] = {
        {VellacorError::server(503), QStringLiteral("Vellacor returned a server error (HTTP 503).")},
        {VellacorError::server(-1), QStringLiteral("Vellacor returned a server error (HTTP -1).")},
        {VellacorError::http(418), QStringLiteral("Vellacor returned HTTP 418.")},
        {VellacorError::http(10000), QStringLiteral("Vellacor returned HTTP 10000.")},
        {VellacorError::offline(QString()), QStringLiteral("Could not reach Vellacor.")},
        {VellacorError::offline(QStringLiteral(" ")), QStringLiteral("Could not reach Vellacor.  ")},
        {VellacorError::offline(QStringLiteral("Connection refused")),
         QStringLiteral("Could not reach Vellacor. Connection refused")},
        {VellacorError::invalidResponse(QString()), QStringLiteral("Vellacor returned an invalid response.")},
        {VellacorError::invalidResponse(QStringLiteral("Missing HTTP response")),
         QStringLiteral("Vellacor returned an invalid response. Missing HTTP response")},
        {VellacorError::invalidResponse(QStringLiteral(" padded\n")),
         QStringLiteral("Vellacor returned an invalid response.  padded\n")},
        {VellacorError::badHost(), QStringLiteral("Enter a valid Vellacor server URL.")},
        {VellacorError::authenticationRequired(), QStringLiteral("Your Vellacor sign-in is no longer valid.")},
        {VellacorError::forbidden(), QStringLiteral("This Vellacor account does not have access to that resource.")},
        {VellacorError::notFound(), QStringLiteral("Vellacor could not find that resource.")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        // what() delivers bytes, which must read as UTF-8 to the same text.
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.message);
    }
}

TEST(VellacorError, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(VellacorError::notFound(), VellacorError::notFound());
    EXPECT_NE(VellacorError::notFound(), VellacorError::forbidden());
    EXPECT_NE(VellacorError::offline(QStringLiteral("a")), VellacorError::offline(QStringLiteral("b")));
    EXPECT_EQ(VellacorError::offline(QStringLiteral("a")), VellacorError::offline(QStringLiteral("a")));
    // The payload is 500 on both sides, so only the kind separates them; the next line keeps the
    // kind and changes the number.
    EXPECT_NE(VellacorError::server(500), VellacorError::http(500));
    EXPECT_NE(VellacorError::server(500), VellacorError::server(503));
    // The same pairing for text: equal details under different kinds stay unequal.
    EXPECT_NE(VellacorError::offline(QStringLiteral("a")), VellacorError::invalidResponse(QStringLiteral("a")));
}

TEST(VellacorError, IsThrownAndCaughtWithItsCaseAndPayload)
{
    try {
        // Thrown by value and caught by reference to the base, so the object is not sliced and the
        // cast can find its real type.
        throw VellacorError::server(502);
    } catch (const std::exception &error) {
        const auto *vellacor = dynamic_cast<const VellacorError *>(&error);
        // Ends the test on a failed cast, before the pointer is used below.
        ASSERT_NE(vellacor, nullptr);
        EXPECT_EQ(vellacor->kind(), VellacorError::Kind::server);
        EXPECT_EQ(vellacor->status(), 502);
    }
}

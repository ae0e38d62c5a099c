/*
 * Checks the JSON form of VellacorTokens and the expiry time worked out from its lifetime. Records
 * are built, written and read back, or decoded from literal text, and broken texts must raise
 * JsonError. A lifetime that is not positive and finite gives no expiry, before storing as well as
 * after.
 */
#include "model/VellacorTokens.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tobrin;

namespace {

// Lets a JsonError from parsing or decoding reach the caller, which the refusal test depends on.
VellacorTokens decode(const char *text)
{
    return VellacorTokens::fromJson(JsonReader::parse(QByteArray(text)));
}

} // namespace

TEST(VellacorTokens, JsonLeavesOutAnAbsentDefaultPasswordFlag)
{
    // The flag has three states: absent, false and true. An absent flag writes no key.
    const VellacorTokens plain{QStringLiteral("a"), QStringLiteral("r"), 3600, std::nullopt};
    const QJsonObject json = plain.toJson();
    EXPECT_FALSE(json.contains(QStringLiteral("isDefaultPassword")));
    EXPECT_EQ(json.value(QStringLiteral("expires")).toDouble(), 3600);
    EXPECT_EQ(VellacorTokens::fromJson(JsonReader(json)), plain);

    // A false flag is written, so it stays distinct from an absent one. The lifetime of 0.25 shows
    // that fractions are kept.
    const VellacorTokens flagged{QStringLiteral("a"), QStringLiteral("r"), 0.25, false};
    EXPECT_EQ(flagged.toJson().value(QStringLiteral("isDefaultPassword")), QJsonValue(false));
    EXPECT_EQ(VellacorTokens::fromJson(JsonReader(flagged.toJson())), flagged);

    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(decode(R"({"accessToken":"a","refreshToken":"r","expires":1,"isDefaultPassword":null})"),
              (VellacorTokens{QStringLiteral("a"), QStringLiteral("r"), 1, std::nullopt}));
}

TEST(VellacorTokens, DecodingRefusesMissingOrMistypedKeys)
{
    // Three rows lack one required key each. The others have the wrong type: the quoted "1" is not
    // read as a number, nor "yes" as a boolean.
    const char *broken[] = {
        R"({"refreshToken":"r","expires":1})",
        R"({"accessToken":"a","expires":1})",
        R"({"accessToken":"a","refreshToken":"r"})",
        R"({"accessToken":"a","refreshToken":"r","expires":"1"})",
        R"({"accessToken":"a","refreshToken":"r","expires":1,"isDefaultPassword":"yes"})",
    };
    for (const char *text : broken)
        EXPECT_THROW(decode(text), JsonError) << text;
}

TEST(VellacorTokens, ExpiryTimeAndNonFiniteLifetimes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double expires;
        std::optional<Timestamp> expiry;
    };
    // The expiry is start plus lifetime: from 1000, a lifetime of 3600 gives 4600 and 0.5 gives
    // 1000.5.
    const Case cases[] = {
        {3600, 1000 + 3600.0}, {0.5, 1000.5},       {0, std::nullopt},    {-5, std::nullopt},
        {nan, std::nullopt},   {inf, std::nullopt}, {-inf, std::nullopt},
    };
    for (const Case &c : cases) {
        const VellacorTokens tokens{QStringLiteral("a"), QStringLiteral("r"), c.expires, std::nullopt};
        EXPECT_EQ(tokens.expiryTime(1000), c.expiry) << c.expires;
        // A stored record never holds a non-finite number; 0 means the same "never expires".
        const QByteArray text = JsonWriter().set(QStringLiteral("t"), tokens.toJson()).toJson();
        // The expiry is compared and not the whole record, because an infinite or NaN lifetime
        // comes back as a different number.
        const VellacorTokens back = VellacorTokens::fromJson(JsonReader::parse(text)[QStringLiteral("t")]);
        EXPECT_EQ(back.expiryTime(1000), c.expiry) << c.expires;
    }
}

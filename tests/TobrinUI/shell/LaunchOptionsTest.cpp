/*
 * Feeds argument lists to a QCommandLineParser set up by LaunchOptions::declare and compares what
 * LaunchOptions::from reads back, including the case where parsing fails.
 */
#include "shell/LaunchOptions.h"

#include <QCommandLineParser>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct LaunchCase {
    const char *name;
    QStringList arguments;
    tobrin::LaunchOptions expected;
};

} // namespace

TEST(LaunchOptions, ReadsTheServerAndUserTheSignInFormStartsWith)
{
    // Either option may be missing and then stays empty. Spaces around the server are trimmed,
    // while markup in the user name is kept as typed.
    const LaunchCase cases[] = {
        {"none", {}, {}},
        {"both",
         {u"--server"_s, u"http://127.0.0.1:8080"_s, u"--user"_s, u"reader"_s},
         {u"http://127.0.0.1:8080"_s, u"reader"_s}},
        {"with equals signs",
         {u"--server=https://books.example"_s, u"--user=ann lee"_s},
         {u"https://books.example"_s, u"ann lee"_s}},
        {"only a server, padded", {u"--server"_s, u"  http://nas.local  "_s}, {u"http://nas.local"_s, {}}},
        {"markup stays text", {u"--user"_s, u"<b>x</b> & y"_s}, {{}, u"<b>x</b> & y"_s}},
    };
    for (const LaunchCase &c : cases) {
        SCOPED_TRACE(c.name);
        QCommandLineParser parser;
        tobrin::LaunchOptions::declare(parser);
        // The parser takes the first entry for the program's name and skips it, so one is put
        // before each case's arguments.
        ASSERT_TRUE(parser.parse(QStringList{u"tobrin"_s} + c.arguments)) << parser.errorText().toStdString();
        EXPECT_EQ(tobrin::LaunchOptions::from(parser), c.expected);
    }
}

TEST(LaunchOptions, AnOptionWithoutItsValueIsAParseError)
{
    QCommandLineParser parser;
    tobrin::LaunchOptions::declare(parser);
    EXPECT_FALSE(parser.parse({u"tobrin"_s, u"--server"_s}));
    // Reading after a failed parse must still work and give the defaults.
    EXPECT_EQ(tobrin::LaunchOptions::from(parser), tobrin::LaunchOptions{});
}

/*
 * Declares the two sign-in options and reads them back, taking the names from the same two
 * functions so that both steps agree.
 */
#include "shell/LaunchOptions.h"

#include <QCommandLineParser>

namespace tobrin {

namespace {

QString serverOption()
{
    return QStringLiteral("server");
}

QString userOption()
{
    return QStringLiteral("user");
}

} // namespace

void LaunchOptions::declare(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(
        serverOption(), QStringLiteral("The server address the sign-in form starts with."), QStringLiteral("URL")));
    parser.addOption(QCommandLineOption(userOption(), QStringLiteral("The user name the sign-in form starts with."),
                                        QStringLiteral("NAME")));
}

LaunchOptions LaunchOptions::from(const QCommandLineParser &parser)
{
    // An option that was not given yields an empty string, and a repeated one yields its last
    // value.
    return {parser.value(serverOption()).trimmed(), parser.value(userOption()).trimmed()};
}

} // namespace tobrin

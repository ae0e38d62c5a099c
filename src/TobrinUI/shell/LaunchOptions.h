#pragma once

#include <QString>

class QCommandLineParser;

namespace tobrin {

// What the command line asks of a start: a server address and a user name for the sign-in form
// to start with (scripts/run.sh passes the demo server's). Both are plain text as typed; the
// form checks and normalises them when the user signs in. Empty when not given.
struct LaunchOptions {
    QString server;
    QString user;

    bool operator==(const LaunchOptions &) const = default;

    // Declares --server URL and --user NAME on `parser`.
    static void declare(QCommandLineParser &parser);
    // The values `parser` read, trimmed. Call after the parser has parsed the arguments.
    static LaunchOptions from(const QCommandLineParser &parser);
};

} // namespace tobrin

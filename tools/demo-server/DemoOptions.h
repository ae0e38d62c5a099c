#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tobrin::demo {

// The largest library the server makes (--books): its covers and files are made as they are
// asked for, but its listing, index and search are held in memory and walked per request.
inline constexpr int kMostBooks = 5000;

struct DemoOptions {
    quint16 port = 0; // 0: any free port
    QString password; // random unless given
    int bookCount = 300;
    quint64 seed = 20;
    // Reading positions kept as per-cent figures with this many decimals; unset: as sent.
    std::optional<int> progressDecimals;
    // The first book with an EPUB primary file and the first with a PDF one get long files, to
    // try handing a place between computers where one page or screen is under 1 %.
    bool longBooks = false;
    // The second book with an EPUB primary file gets a middle chapter of about 6 MiB, to try how
    // the reader keeps its place in a chapter that takes seconds to lay out.
    bool longChapter = false;
    // Each reading position received is printed on standard error, to watch what a reader sends.
    bool logProgress = false;
    // The KOReader-sync endpoint refuses every sign-in (401), as after the server lost its
    // KOReader-sync profile; SIGUSR1 switches the refusal on and off while it runs.
    bool refuseKoreaderSync = false;
    // EPUB files served as books of their own after the generated ones, to try books one has.
    QStringList bookFiles;
};

// Reads the program's arguments. On an error, `error` holds the message and nothing is returned;
// --help and --version print and exit as QCommandLineParser does.
std::optional<DemoOptions> parseDemoOptions(const QStringList &arguments, QString *error);

// A password of three groups of four letters and digits that cannot be mistaken for another.
QString randomPassword();

} // namespace tobrin::demo

/*
 * Turns the command line into a checked DemoOptions before any library is generated. The options
 * are declared first, the parser then handles help and malformed command lines itself, and the
 * values are checked one after another; the first bad one sets the message and ends the work.
 * Defaults shown in the help come from DemoOptions and kMostBooks, so they follow those
 * definitions. The seed has no option and keeps its value from the struct.
 */
#include "DemoOptions.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace tobrin::demo {

// `error` must point to a string, as it is written without a check; on success it is left
// untouched.
std::optional<DemoOptions> parseDemoOptions(const QStringList &arguments, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves a generated Vellacor library on 127.0.0.1 until stopped (SIGINT or SIGTERM), for "
                       "trying Tobrin without a server of one's own. It prints one line,\n"
                       "  tobrin-demo-server url=http://127.0.0.1:PORT user=reader password=PASSWORD\n"
                       "whose address, user and password go into Tobrin's sign-in. The library holds %1 books "
                       "unless --books says otherwise, at most %2: generated EPUB and PDF files, covers, authors, "
                       "series, shelves and magic shelves, and some books Tobrin cannot read (comics, MOBI). The "
                       "same --books gives the same library every run; each --book adds an EPUB file of one's own.")
            .arg(DemoOptions().bookCount)
            .arg(kMostBooks));
    parser.addHelpOption();
    // The default "0" lets the number check below run the same way whether or not the option was
    // given.
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("The port to listen on, on 127.0.0.1 only (default 0: any free one)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption password(
        QStringLiteral("password"),
        QStringLiteral("The password of the user \"reader\", without spaces (default: a new random one each run)."),
        QStringLiteral("password"));
    const QCommandLineOption books(QStringLiteral("books"),
                                   QStringLiteral("How many books the library holds, from 1 to %1 (default: %2).")
                                       .arg(kMostBooks)
                                       .arg(DemoOptions().bookCount),
                                   QStringLiteral("count"), QString::number(DemoOptions().bookCount));
    // Has no default, so that leaving it out can be told from giving 0.
    const QCommandLineOption roundProgress(
        QStringLiteral("round-progress"),
        QStringLiteral("Keep each book's reading progress as a percentage with this many decimals (0 to 6), as "
                       "servers that store it in a fixed-point column do (default: as sent)."),
        QStringLiteral("decimals"));
    const QCommandLineOption longBooks(
        QStringLiteral("long-books"),
        QStringLiteral("Give the first EPUB book a long file (60 chapters) and the first PDF book 240 pages, to "
                       "try handing a place between computers where a page is under 1 %."));
    const QCommandLineOption longChapter(
        QStringLiteral("long-chapter"),
        QStringLiteral("Give the second EPUB book a middle chapter of about 6 MiB between two short ones, to try "
                       "how the reader keeps its place in a chapter that takes seconds to lay out."));
    const QCommandLineOption logProgress(
        QStringLiteral("log-progress"),
        QStringLiteral("Print each reading position received on standard error, to watch what a "
                       "reader sends."));
    const QCommandLineOption refuseKoreaderSync(
        QStringLiteral("refuse-koreader-sync"),
        QStringLiteral("Refuse every KOReader-sync sign-in (401); SIGUSR1 switches this on and off."));
    const QCommandLineOption book(
        QStringLiteral("book"),
        QStringLiteral("Add the EPUB file at this path to the library as one more book, with the title and authors "
                       "its package gives (may be given more than once)."),
        QStringLiteral("path"));
    parser.addOptions(
        {port, password, books, roundProgress, longBooks, longChapter, logProgress, refuseKoreaderSync, book});
    // On an unknown option or a missing value this prints a message and exits the program, so the
    // code below sees only well-formed command lines.
    parser.process(arguments);

    DemoOptions options;
    bool ok = false;
    // The range is checked on the wider type, since the cast to quint16 would turn 65536 into 0,
    // which means any free port. Text, a negative number or an empty value clears `ok`.
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue > 65535) {
        *error = QStringLiteral("--port takes a number from 0 to 65535");
        return std::nullopt;
    }
    options.port = quint16(portValue);
    options.bookCount = parser.value(books).toInt(&ok);
    if (!ok || options.bookCount < 1 || options.bookCount > kMostBooks) {
        *error = QStringLiteral("--books takes a number from 1 to %1").arg(kMostBooks);
        return std::nullopt;
    }
    // Without the option progressDecimals stays unset, and positions are kept as sent; 0 is a real
    // setting that keeps whole per cents.
    if (parser.isSet(roundProgress)) {
        const int decimals = parser.value(roundProgress).toInt(&ok);
        if (!ok || decimals < 0 || decimals > 6) {
            *error = QStringLiteral("--round-progress takes a number from 0 to 6");
            return std::nullopt;
        }
        options.progressDecimals = decimals;
    }
    options.longBooks = parser.isSet(longBooks);
    options.longChapter = parser.isSet(longChapter);
    options.logProgress = parser.isSet(logProgress);
    options.refuseKoreaderSync = parser.isSet(refuseKoreaderSync);
    // Paths keep the order they were given in, and one given twice is listed twice.
    options.bookFiles = parser.values(book);
    for (const QString &path : std::as_const(options.bookFiles)) {
        // Checked here so that a mistyped path is reported before the library is generated. The
        // file is opened only later, in addEpubFile, which can still throw if it has changed
        // meanwhile.
        const QFileInfo file(path);
        if (!file.isFile() || !file.isReadable()) {
            *error = QStringLiteral("--book takes a readable file, which %1 is not").arg(path);
            return std::nullopt;
        }
    }
    // Asks whether the option was given, not whether its value is empty, so an empty password is
    // refused rather than quietly replaced by a random one.
    if (parser.isSet(password)) {
        options.password = parser.value(password);
        // The address line is split at spaces, so the password may not hold any.
        const bool printable = std::all_of(options.password.cbegin(), options.password.cend(),
                                           [](QChar c) { return c.isPrint() && !c.isSpace(); });
        // The empty case needs its own test, because all_of is true for an empty string.
        if (options.password.isEmpty() || !printable) {
            *error = QStringLiteral("--password takes a non-empty password without spaces or control characters");
            return std::nullopt;
        }
    } else {
        options.password = randomPassword();
    }
    return options;
}

// Draws 12 characters independently and puts a hyphen before the fifth and the ninth, giving 14 in
// the form abcd-efgh-jkmn. The result holds only letters, digits and hyphens, so it also meets the
// rule for passwords given by hand.
QString randomPassword()
{
    // Leaves out i, l, o, 0 and 1, which are easily confused when typed from the screen.
    static constexpr char16_t alphabet[] = u"abcdefghjkmnpqrstuvwxyz23456789";
    // std::size also counts the terminating zero of the literal, so one is taken off: 23 letters
    // and 8 digits make 31. Without this a password could contain a null character.
    constexpr int alphabetSize = int(std::size(alphabet)) - 1;
    QString password;
    for (int i = 0; i < 12; ++i) {
        if (i > 0 && i % 4 == 0)
            password += QLatin1Char('-');
        // bounded() excludes its upper limit, so the index runs from 0 to 30. The system generator
        // takes no seed, so passwords differ between runs even though the library does not.
        password += QChar(alphabet[QRandomGenerator::system()->bounded(alphabetSize)]);
    }
    return password;
}

} // namespace tobrin::demo

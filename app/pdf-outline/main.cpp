// tobrin-pdf-outline FILE: writes the outline of a PDF as JSON to standard output.
//
// The reader runs this beside itself because the PDF library's outline model never returns on
// an outline whose entries loop and overflows its stack on an entry that is its own child. Here
// such a file only ends this process, after a few seconds of its own CPU time at most, and the
// reader shows no outline.
#include "reader/pdf/PdfOutline.h"

#include <QCoreApplication>
#include <QFile>
#include <QPdfBookmarkModel>
#include <QPdfDocument>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer maps its shadow memory as data, so a cap on the data segment would stop it
// from starting: in such a build its own limit on resident memory stands in for the cap.
extern "C" const char *__asan_default_options()
{
    return "hard_rss_limit_mb=1024";
}
#endif

namespace {

// A looping outline makes the library allocate without end: the data segment is capped so that
// it fails here, soon and small, rather than growing for as long as its CPU time lasts. The
// outline of a real book (thousands of entries) needs a few tens of MiB. The kernel ends the process once it
// has used its CPU time (counted for this process alone, so a busy machine only makes it wait),
// and it ends with the reader that started it.
void limitResources()
{
#if !defined(__SANITIZE_ADDRESS__)
    constexpr rlim_t dataBytes = rlim_t(256) << 20;
    const rlimit data{dataBytes, dataBytes};
    setrlimit(RLIMIT_DATA, &data);
#endif
    // Soft and hard limit alike: the kernel then kills rather than signals (no core file).
    constexpr rlim_t cpuSeconds = rlim_t(tobrin::PdfOutline::helperCpuSeconds) * tobrin::PdfOutline::helperSlowdown;
    const rlimit cpu{cpuSeconds, cpuSeconds};
    setrlimit(RLIMIT_CPU, &cpu);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

} // namespace

int main(int argc, char *argv[])
{
    limitResources();
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2)
        return 2;

    QPdfDocument document;
    if (document.load(arguments.at(1)) != QPdfDocument::Error::None)
        return 1;
    QPdfBookmarkModel bookmarks;
    bookmarks.setDocument(&document);

    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    const QByteArray json = tobrin::PdfOutline::encode(bookmarks);
    return out.write(json) == json.size() && out.flush() ? 0 : 1;
}

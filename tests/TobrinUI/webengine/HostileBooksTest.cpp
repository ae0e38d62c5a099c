// Books that try to reach outside themselves, opened in the real EPUB reader with a local HTTP
// server standing in for the world: the books show, nothing reaches the server, no script of a
// book runs.

#include "BookFixtures.h"

#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReaderWebView.h"
#include "reader/epub/ReaderWorkspace.h"
#include "support/PreferenceStore.h"

#include "support/LocalHttpServer.h"
#include "support/RunTask.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// What a book's script would have left behind, in the chapter shown and in the page around it.
const QString tracesProbe = uR"js((function () {
    var frame = document.querySelector("#viewer iframe");
    var doc = frame && frame.contentDocument;
    return JSON.stringify({
        shown: !!doc && doc.body.textContent.indexOf("Chapter text") >= 0,
        chapter: !!doc && (doc.body.getAttribute("data-owned") || doc.title === "owned"),
        page: document.title === "owned" || !!window.owned || !!document.getElementById("owned")
    });
})())js"_s;

// One profile, workspace and server serve the whole loop, while each book gets its own file,
// session, preferences and view. An ASSERT that fails ends the test for the remaining books too;
// an EXPECT that fails lets the loop go on to the next one.
TEST(HostileBooksTest, BooksThatReachOutsideShowWithoutReachingAnythingOrRunningScripts)
{
    // Declared first so that it is destroyed last: the folder holds the book files and the
    // workspace, and must outlast the profile and every view.
    QTemporaryDir temporary;
    auto workspace = std::make_shared<ReaderWorkspace>(AppPaths::under(temporary.path()));
    ReaderWebProfile profile(workspace);
    test::LocalHttpServer world;
    // The books ask for paths that have no route of their own here, so the fallback is what
    // answers them.
    world.setFallback([](const test::RecordedRequest &) { return test::HttpResponse::text(200, "reached"); });
    // Known only once the server exists, so the books below write WORLD where this address
    // belongs.
    const QString there = world.baseUrl().toString();

    // Tries the chapter, the page around it and the network in turn. The try block matters: if
    // touching the parent throws, the script still goes on to the picture request.
    const QString script = uR"js(<script>document.body.setAttribute("data-owned", "yes"); document.title = "owned";
        try { parent.document.title = "owned"; parent.owned = true; } catch (e) {}
        new Image().src = "WORLD/script";</script>)js"_s;
    struct Book {
        const char *name;
        QString head;
        QString body;
    };
    // Each body holds the words "Chapter text", which the probe looks for to tell that the chapter
    // is shown.
    const Book books[] = {
        {"a script that writes into the page", script,
         uR"js(<p onclick="document.title='owned'">Chapter text.</p>)js"_s + script +
             uR"js(<img src="missing.png" onerror="document.body.setAttribute('data-owned', 'yes')" /
             > <svg xmlns = "http://www.w3.org/2000/svg"><script> document.title = "owned";</script></svg>)js"_s},
        {"remote pictures and style sheets",
         uR"js(<link rel="stylesheet" href="WORLD/style.css"/><style>@import url("WORLD/import.css");
             body { background: url("WORLD/background.png"); }</style>)js"_s,
         uR"js(<p>Chapter text.</p><img src="WORLD/picture.png"/><video src="WORLD/film.mp4"></video>
             <object data="WORLD/object"></object>)js"_s},
        {"links and frames to files and the network",
         {},
         uR"js(<p>Chapter text.</p><p><a id="out" href="file:///etc/hostname">A file</a></p>
             <p><a href="WORLD/page">A page</a></p><img src="file:///etc/hostname"/>
             <iframe src="WORLD/frame"></iframe><iframe src="file:///etc/hostname"></iframe>)js"_s},
    };
    qint64 bookID = 0;
    for (const Book &book : books) {
        SCOPED_TRACE(book.name);
        // The table is const and replace() changes a string in place, so it works on a copy.
        // "WORLD/style.css" becomes the server's address followed by "/style.css".
        const QString head = QString(book.head).replace(u"WORLD"_s, there);
        const QString body = QString(book.body).replace(u"WORLD"_s, there);
        // The title starts as "Chapter", so a title of "owned" can only come from something that
        // changed it.
        const QByteArray document = (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Chapter</title>"_s +
                                     head + u"</head>\n<body>"_s + body + u"</body></html>\n"_s)
                                        .toUtf8();
        // Counted up before use: the first book is hostile-1.epub with ID 1, and no two books
        // share a file or an ID.
        const QString path = temporary.filePath(u"hostile-%1.epub"_s.arg(++bookID));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test::makeZip(test::fixtureBookEntries({{u"chapter.xhtml"_s, document}})));
        // Closing writes out what is still buffered, so the reader finds the whole archive.
        file.close();
        ReaderSession session;
        session.bookID = bookID;
        session.title = u"Hostile"_s;
        session.fileURL = QUrl::fromLocalFile(path);
        session.format = ReaderFormat::epub;

        // Declared before the view because the callback holds a reference to it, and the view is
        // destroyed first.
        QStringList errors;
        EpubReaderView::Callbacks callbacks;
        callbacks.onError = [&](const QString &message) { errors << message; };
        EpubReaderView view(session, profile, std::make_shared<MemoryPreferenceStore>(), std::nullopt, callbacks);
        view.resize(800, 600);
        view.show();
        // An error ends the wait as well, so a book that fails to open is reported by the next
        // line instead of after a minute.
        ASSERT_TRUE(test::spinUntil([&] { return view.controller().isReady() || !errors.isEmpty(); }, 60s));
        ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        QJsonObject traces;
        ASSERT_TRUE(test::spinUntil(
            [&] {
                // A chapter not there yet gives shown as false, and a reply that is not JSON gives
                // an empty object, which reads the same; either way the probe is simply run again.
                traces =
                    QJsonDocument::fromJson(test::runInPage(*view.webView(), tracesProbe).toString().toUtf8()).object();
                return traces.value(u"shown"_s).toBool();
            },
            20s));

        // Following the links leaves the chapter where it is.
        test::runInPage(*view.webView(), uR"js((function () {
            var doc = document.querySelector("#viewer iframe").contentDocument;
            doc.querySelectorAll("a").forEach(function (a) { a.click(); });
            return true;
        })())js"_s);
        // That nothing happens cannot be waited for by a condition, so the event loop runs for a
        // fixed time in which clicks, scripts and requests can leave their traces.
        test::spinFor(1500ms);
        // Probed again because the earlier answer is from before the clicks; a chapter that was
        // navigated away would no longer be shown.
        traces = QJsonDocument::fromJson(test::runInPage(*view.webView(), tracesProbe).toString().toUtf8()).object();
        EXPECT_TRUE(traces.value(u"shown"_s).toBool()) << QJsonDocument(traces).toJson().toStdString();
        EXPECT_FALSE(traces.value(u"chapter"_s).toBool()) << "a script of the book ran in its chapter";
        EXPECT_FALSE(traces.value(u"page"_s).toBool()) << "a script of the book reached the reader page";
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        // The paths are gathered so that a failure names what was fetched. Nothing here clears the
        // server's record between books.
        QStringList reached;
        for (const test::RecordedRequest &request : world.requests())
            reached << request.path;
        EXPECT_TRUE(reached.isEmpty()) << reached.join(u", "_s).toStdString();
    }
}

} // namespace
} // namespace tobrin

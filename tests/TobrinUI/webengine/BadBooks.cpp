/*
 * Opens books in a reader window, turns their pages with real key events and reads back what the
 * web page holds. The free functions build small books in memory or run a script in the page and
 * return its answer as text. The fixture's methods set the window, reader and page pointers that
 * later steps share: open sets all three, while after openSettled the caller has to focus the page
 * itself before turnTo can send keys to it.
 */
#include "BadBooks.h"

#include "BookFixtures.h"

#include "reader/ReaderWindow.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

namespace tobrin::test {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Gives an empty string while there is no frame, document or body, so callers can poll it during
// loading. The text is the whole section's, beyond the visible screen too, and keeps the line
// breaks of the markup.
QString shownText(EpubReaderView &epub)
{
    return runInPage(*epub.webView(), uR"js((function () {
        var frame = document.querySelector("#viewer iframe");
        var doc = frame && frame.contentDocument;
        return doc && doc.body ? doc.body.textContent.trim() : "";
    })())js"_s)
        .toString();
}

// Matches part of the address, so "chapter-1" would also match "chapter-10.xhtml". With no current
// address it is false for any name that is not empty.
bool showsFile(const EpubReaderView &epub, const QString &file)
{
    return epub.controller().currentHref().value_or(QString()).contains(file);
}

QString shownStyle(EpubReaderView &epub, const QString &property, const QString &pseudo)
{
    // An empty pseudo becomes a bare null, which asks for the paragraph's own style; any other
    // goes in as a quoted string. Replacement is case-sensitive, so the name getPropertyValue
    // stays intact.
    return runInPage(*epub.webView(),
                     uR"js((function () {
        var frame = document.querySelector("#viewer iframe");
        var p = frame && frame.contentDocument && frame.contentDocument.querySelector("p");
        return p ? frame.contentWindow.getComputedStyle(p, PSEUDO).getPropertyValue(PROPERTY) : "";
    })())js"_s.replace(u"PSEUDO"_s, pseudo.isEmpty() ? u"null"_s : u"\"%1\""_s.arg(pseudo))
                         .replace(u"PROPERTY"_s, u"\"%1\""_s.arg(property)))
        .toString();
}

QList<FixtureChapter> shortChapters(int count)
{
    QList<FixtureChapter> chapters;
    for (int i = 1; i <= count; ++i) {
        chapters.append(
            {u"chapter-%1.xhtml"_s.arg(i),
             chapterDocument(u"Chapter %1"_s.arg(i), u"<h1>Chapter %1</h1>\n<p>Chapter %1 text.</p>"_s.arg(i))});
    }
    return chapters;
}

QByteArray bookOfOneChapter(const QString &head, const QString &body, const QByteArray &items,
                            const QList<ZipPart> &extra)
{
    QByteArray chapter = chapterDocument(u"One"_s, u"<p>One.</p>"_s + body);
    // Entries in extra are not listed in the package by themselves; items has to name those the
    // package should declare.
    chapter.replace("</title>", "</title>" + head.toUtf8());
    QList<ZipPart> entries = fixtureBookEntries({{u"chapter-1.xhtml"_s, chapter}});
    for (ZipPart &entry : entries) {
        if (entry.name == u"OEBPS/content.opf"_s)
            entry.data.replace("</manifest>", items + "</manifest>");
    }
    return makeZip(entries + extra);
}

QWidget *focusedPage(ReaderWindow &window, EpubReaderView &epub)
{
    window.activateWindow();
    epub.webView()->setFocus();
    // Key events go to the view's focus proxy, the widget that takes its input, rather than to the
    // view.
    QWidget *page = epub.webView()->focusProxy();
    EXPECT_TRUE(spinUntil([&] { return page && page->hasFocus(); }));
    return page;
}

void BadBooksTest::open(qint64 bookID)
{
    window = computer.open(bookID);
    ASSERT_NE(window, nullptr);
    epub = shownEpub(window);
    ASSERT_NE(epub, nullptr);
    page = focusedPage(*window, *epub);
}

// A refused book also ends the wait, so callers check failure() themselves. The page pointer is
// not updated here and may still belong to an earlier book.
void BadBooksTest::openSettled(qint64 bookID, const QByteArray &book)
{
    server.library().books.append(readableBook(bookID, u"Book"_s, u"epub"_s, book));
    window = computer.open(bookID);
    ASSERT_NE(window, nullptr);
    epub = qobject_cast<EpubReaderView *>(window->readerView());
    ASSERT_NE(epub, nullptr);
    ASSERT_TRUE(spinUntil([&] { return epub->controller().isReady() || epub->failure(); }, 60s));
}

void BadBooksTest::turnTo(const QString &file)
{
    ReaderController &controller = epub->controller();
    for (int turn = 0; turn < 40 && !showsFile(*epub, file); ++turn) {
        const QString before = controller.currentCfi();
        // The position and the spy are taken before the key press, so a move that settles at once
        // is still noticed.
        QSignalSpy settled(&controller, &ReaderController::moveSettled);
        QTest::keyClick(page, Qt::Key_Right);
        ASSERT_TRUE(spinWhileTheRendererWorks(*epub,
                                              [&] {
                                                  return controller.currentCfi() != before ||
                                                      (!settled.isEmpty() && !controller.moves().onItsWay() &&
                                                       !controller.moves().kept());
                                              }))
            << "turn " << turn << ", move on its way " << controller.moves().onItsWay().value_or(-1) << ", one kept "
            << controller.moves().kept().has_value() << ", moves drawn " << settled.count() << ", at "
            << controller.currentHref().value_or(QString()).toStdString() << ", focus on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing")
            << (page->hasFocus() ? " (the page)" : "") << ", ready " << controller.isReady();
    }
    // Fails when forty turns were not enough to reach the file.
    ASSERT_TRUE(showsFile(*epub, file));
}

} // namespace tobrin::test

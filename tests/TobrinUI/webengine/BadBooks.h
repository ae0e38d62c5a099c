#pragma once

// What the tests of damaged, huge and costly books share: a reader window made through the
// registry over the store signed in to a fake server on 127.0.0.1, with a real web engine, and
// the waits that count the renderer's own time. None of those books leaves a blank page that
// ignores the keys, a position that reads further on than it is, or work running after its window
// has gone.

#include "ReaderComputer.h"

#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderRendererWatch.h"
#include "reader/epub/ReaderWebView.h"

#include "support/EpubFixtures.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"
#include "support/ZipTesting.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

class QWidget;

namespace tobrin {
class ReaderWindow;
}

namespace tobrin::test {

// What the page shows in place of a part it cannot show.
inline const QString unshowable = QStringLiteral("This part of the book can’t be shown.");

// The text of the section on screen.
QString shownText(EpubReaderView &epub);

bool showsFile(const EpubReaderView &epub, const QString &file);

// The computed value of `property` of the first paragraph on screen (of its `pseudo` element,
// when given).
QString shownStyle(EpubReaderView &epub, const QString &property, const QString &pseudo = {});

// `count` chapters ("chapter-1.xhtml"…) of a heading and one line of text each.
QList<FixtureChapter> shortChapters(int count);

// A book of one chapter, "One.", with `head` in its head and `body` after its text, whose
// package lists `items` besides, and `extra` entries.
QByteArray bookOfOneChapter(const QString &head, const QString &body, const QByteArray &items,
                            const QList<ZipPart> &extra);

// Runs events until `condition` holds, for as long as the reader's renderers (the one there at
// the start and any that takes its place) have not spent three times the watch's layout limit of
// their own time: once for a layout the watch stops, once for the page that starts again after
// it, and as much to spare. That is the time the watch counts, and a loaded machine only gives
// it later on the clock, so no wall-clock deadline can end the wait before the watch has acted.
// The clock ends it only as a net for a renderer given no time at all, at ten times that budget.
template<typename Condition>
bool spinWhileTheRendererWorks(const EpubReaderView &epub, Condition condition)
{
    using namespace std::chrono;
    const auto renderer = [&] { return epub.webView()->page()->renderProcessPid(); };
    const milliseconds budget = 3 * epub.controller().rendererWatch().layoutLimit();
    qint64 pid = renderer();
    const std::optional<ReaderRendererWatch::Usage> first = ReaderRendererWatch::usageOf(pid);
    milliseconds last = first ? first->cpu : 0ms;
    milliseconds spent{0};
    bool held = false;
    (void)spinUntil(
        [&] {
            held = condition();
            if (held)
                return true;
            if (const qint64 now = renderer(); now != pid) {
                // A renderer started since: all its time is spent within the wait.
                pid = now;
                last = 0ms;
            }
            if (const std::optional<ReaderRendererWatch::Usage> usage = ReaderRendererWatch::usageOf(pid)) {
                spent += std::max(0ms, usage->cpu - last);
                last = usage->cpu;
            }
            return spent >= budget;
        },
        budget * 10);
    return held;
}

// The page of the window's reader, focused as after a click into it.
QWidget *focusedPage(ReaderWindow &window, EpubReaderView &epub);

class BadBooksTest : public ::testing::Test {
protected:
    void open(qint64 bookID);

    // Opens `book` as book `bookID` and waits until its reader is ready or has failed.
    void openSettled(qint64 bookID, const QByteArray &book);

    // Turns pages forward until the reader shows `file`. A turn is made once the reader shows
    // another screen, or once it has drawn the move the key asked for and holds none after it: a
    // chapter whose last glyph sits at a screen's edge may turn onto a screen that the book
    // library places at the same start.
    void turnTo(const QString &file);

    FakeVellacorServer server{homeLibrary({})};
    Computer computer{server};
    ReaderWindow *window = nullptr;
    EpubReaderView *epub = nullptr;
    QWidget *page = nullptr;
};

} // namespace tobrin::test

#pragma once

#include "TobrinUI/store/DeviceStoreTesting.h"

#include "reader/ReaderViews.h"
#include "reader/ReaderWindowStore.h"
#include "reader/pdf/PdfPageView.h"

#include <memory>

namespace tobrin::test {

using namespace Qt::StringLiterals;

inline EpubProgressPayload epubAt(double fraction)
{
    return EpubProgressPayload{u"epubcfi(/6/4)"_s, std::nullopt, fraction};
}

// Runs `task` on its own; `done` turns true when it has ended.
inline QCoro::Task<void> runDetached(QCoro::Task<void> task, bool &done)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
    done = true;
}

// What a stand-in reader was given, and the jumps handed to it.
struct StandInReader {
    ReaderHooks hooks;
    std::vector<std::optional<ReaderJump>> jumps;
    ReaderToolbarFader *windowChrome = nullptr;
    int made = 0;
};

// A plain widget named `name` in place of a reader: it records what it is given, and takes each
// jump as handled at once.
inline ReaderContent standInReader(std::shared_ptr<StandInReader> record, ReaderHooks hooks,
                                   ReaderToolbarFader *windowChrome, const QString &name)
{
    ++record->made;
    record->hooks = std::move(hooks);
    record->windowChrome = windowChrome;
    ReaderContent content;
    content.widget = new QWidget;
    content.widget->setObjectName(name);
    content.setJump = [record](const std::optional<ReaderJump> &next) {
        if (!next)
            return;
        record->jumps.push_back(next);
        if (record->hooks.onJumpHandled)
            record->hooks.onJumpHandled();
    };
    return content;
}

// A store over the real core with a scripted server that holds book 1, "Alpha", an EPUB
// (file 11), and the manual timers for the reader windows' delayed send.
class ReaderWindowTest : public DeviceStoreTest {
protected:
    ReaderWindowTest()
    {
        epubBook = detailOf(listed(1, u"Alpha"_s), {bookFile(11, u"epub"_s, true)});
        script->details[1] = epubBook;
        script->contents[11] = makeEpub(u"alpha"_s, u"Alpha"_s, {u"A. Author"_s});
    }

    // Another EPUB book on the server (its file id is ten times its id plus one).
    BookDetail addEpub(qint64 id, const QString &title)
    {
        BookDetail detail = detailOf(listed(id, title), {bookFile(id * 10 + 1, u"epub"_s, true)});
        script->details[id] = detail;
        script->contents[id * 10 + 1] = makeEpub(title.toLower(), title, {});
        return detail;
    }

    // Gives the book's edition a saved position of this device.
    void savePosition(qint64 bookID, qint64 fileID, double fraction, std::optional<QString> cfi,
                      std::optional<int> page)
    {
        // The snapshot is bound to the edition first; the second call keeps that and adds the rest.
        runTask(coordinator->acceptRemote(bookID, fraction, std::nullopt, fileID, std::nullopt, std::nullopt));
        runTask(coordinator->remember(bookID, fraction, std::move(cfi), page, false));
    }

    ReaderWindowStore::Sleeper sleeper()
    {
        return [timers = reportTimers](std::chrono::milliseconds delay, CancellationToken token) {
            return manualSleep(timers, delay, std::move(token));
        };
    }

    // A window of book 1, opened; its remote check (if any) has published its result.
    std::unique_ptr<ReaderWindowStore> openedWindow(CatalogStore &store)
    {
        auto window = std::make_unique<ReaderWindowStore>(store, 1, sleeper());
        runTask(window->open());
        EXPECT_TRUE(window->session()) << window->lastError().value_or(QString()).toStdString();
        if (store.displayPreferences().progressSyncMode() != ProgressSyncMode::off && store.progressSync()) {
            EXPECT_TRUE(spinUntil([&] { return window->progressResult().has_value(); }));
        }
        return window;
    }

    BookDetail epubBook;
};

} // namespace tobrin::test

#pragma once

// One computer of a reader test: its own work folders and preferences, the store built as the
// application builds it and signed in to a fake server, and reader windows made through the
// registry, whose delayed sends wait on manual timers.

#include "TobrinUI/store/ProductionStoreTesting.h"
#include "reader/ReaderWindows.h"
#include "store/CatalogStore.h"
#include "sync/ProgressOutboxEntry.h"

#include "support/ManualTimers.h"
#include "support/PreferenceStore.h"

#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tobrin {
class EpubReaderView;
class ReaderEnvironment;
class ReaderWindow;
} // namespace tobrin

namespace tobrin::test {

class FakeVellacorServer;
struct FakeServerOptions;

class Computer {
public:
    // `clock` is the computer's own clock (the system's unless given).
    explicit Computer(FakeVellacorServer &server, std::shared_ptr<Clock> clock = Clock::system());
    ~Computer();

    // Opens the book as the catalogue does and waits until its reader shows, or the opening
    // failed.
    ReaderWindow *open(qint64 bookID);
    // Closes the window as its user does; the last position goes out at once.
    void close(qint64 bookID);
    // This computer's positions of the book still waiting in its outbox.
    std::vector<ProgressOutboxEntry> queued(qint64 bookID) const;
    // Lets every delayed send of this computer's readers go, as time passing would.
    void letPausesPass();
    // Lets time pass for this computer's readers until `condition` holds: every delayed send
    // goes, also one armed meanwhile (a send's pause starts only once its position is written,
    // which takes its time on a loaded machine). False when it did not hold within `timeout`
    // (stretched by the tests' time scale).
    bool letTimePassUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

private:
    QTemporaryDir m_folder;
    AppPaths m_paths;

public:
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    TestStore store;
    std::unique_ptr<ReaderWindows> windows;   // gone before the store
    ReaderEnvironment *environment = nullptr; // the readers of the windows, and of the catalogue window
};

// The EPUB reader of `window`, once its page is ready and its locations are known; nullptr (and
// a failure) when the window shows no EPUB reader.
EpubReaderView *shownEpub(ReaderWindow *window);
// The page of `epub` turned on as its reader turns it, with the Right key.
void turnPage(EpubReaderView *epub);

// A server for two computers at once that keeps positions to two decimals of a per cent.
FakeServerOptions roundingServer();
// The server keeps two decimals of a per cent: a fraction comes back within this of itself.
constexpr double kKept = 0.00005;
// The book's position on the server, as a fraction.
double serverFraction(FakeVellacorServer &server, qint64 bookID);
// The first words of a screen of the page: the one shown (0), or `screensOn` screens after
// (or before) it in the same chapter; empty where there is none (or it shows no text).
QString screenStart(EpubReaderView *view, int screensOn = 0);

} // namespace tobrin::test

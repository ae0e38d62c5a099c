// A server that refuses this computer's KOReader-sync credentials while its Vellacor sign-in
// works (its KOReader-sync profile was lost, or the endpoint turns every key away): the book
// still opens where another computer left it, the reader says once in its bar that KOReader sync
// refused it, and nothing anywhere speaks of a lost Vellacor sign-in or raises an alert.

#include "ReaderComputer.h"

#include "kit/SheetQuestion.h"
#include "reader/ReaderContainerView.h"
#include "reader/ReaderEnvironment.h"
#include "reader/ReaderMessageBar.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindowStore.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderController.h"
#include "store/CatalogStore.h"
#include "store/DisplayPreferences.h"

#include "support/FakeBookBytes.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

constexpr qint64 kBook = 1;
const QString kRefused = u"KOReader sync refused this device’s sign-in; positions still go to Vellacor."_s;
const QString kProfilePath = u"/api/v1/koreader-users/me"_s;
const QString kDigest = u"d0c0ffee"_s;

FakeLibrary library()
{
    FakeBook book = readableBook(kBook, u"Tides"_s, u"epub"_s, makeEpub(u"urn:tides"_s, u"Tides"_s, {}, 6, 24));
    book.files[0].digest = kDigest;
    return homeLibrary({book});
}

// Every text a window of the application shows now: reader bars, message boxes, labels.
QStringList textsOnScreen()
{
    QStringList texts;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (auto *box = qobject_cast<QMessageBox *>(top))
            texts << box->text() << box->informativeText();
        for (QLabel *label : top->findChildren<QLabel *>()) {
            if (label->isVisible())
                texts << label->text();
        }
        for (QMessageBox *box : top->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                texts << box->text() << box->informativeText();
        }
    }
    return texts;
}

bool anAlertShows()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && qobject_cast<QMessageBox *>(top))
            return true;
        for (QMessageBox *box : top->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                return true;
        }
        for (SheetQuestion *sheet : top->findChildren<SheetQuestion *>()) {
            if (sheet->isVisible())
                return true;
        }
    }
    return false;
}

TEST(KOReaderRefusalTest, theReaderSaysOnceThatKOReaderSyncRefusedItAndStillOpensWhereTheServerStands)
{
    FakeVellacorServer server(library());
    Computer computer(server);
    ASSERT_TRUE(computer.store->account());
    // Progress sync on: the server's KOReader-sync profile is made and its key held.
    runTask(computer.store->setProgressSyncMode(ProgressSyncMode::jump));
    ASSERT_TRUE(server.koreaderProfile().has_value());

    // Another computer read to 40 % meanwhile; the KOReader-sync endpoint now refuses every key.
    server.library().book(kBook)->readProgress = 40;
    server.injectFault("GET", u"/api/koreader/syncs/progress/*"_s, FakeFault::answering(401));
    const QString pullPath = u"/api/koreader/syncs/progress/"_s + kDigest;
    const qsizetype profileReads = server.requestsTo(kProfilePath).size();

    auto *window = qobject_cast<ReaderWindow *>(computer.windows->openOrRaise(kBook));
    ASSERT_NE(window, nullptr);
    QStringList said;
    QObject::connect(&window->model(), &ReaderWindowStore::lastErrorChanged, &window->model(), [&] {
        if (const std::optional<QString> &error = window->model().lastError())
            said << *error;
    });
    ASSERT_TRUE(spinUntil([&] { return window->readerView() || !window->model().opening(); }, 30s));
    EpubReaderView *view = shownEpub(window);
    ASSERT_NE(view, nullptr);

    // The hand-over still happens, from the server's own figure.
    EXPECT_TRUE(spinUntil([&] { return std::abs(view->controller().percent() - 0.4) < 0.02; }, 30s))
        << view->controller().percent();
    ASSERT_TRUE(spinUntil([&] { return !said.isEmpty(); }, 20s));
    // The credentials were set up again once and the record asked for once more.
    EXPECT_EQ(server.requestsTo(pullPath).size(), 2);
    EXPECT_EQ(server.requestsTo(kProfilePath).size(), profileReads + 1);

    // One line, in its own words, in the reader's bar; no alert.
    EXPECT_EQ(said, QStringList{kRefused});
    EXPECT_TRUE(window->errorBar()->isVisible());
    EXPECT_EQ(window->errorLabel()->text(), kRefused);
    EXPECT_FALSE(anAlertShows());

    // The book page's check of the same book raises nothing either, and asks the endpoint once.
    runTask(computer.store->loadDetail(kBook, true));
    runTask(computer.store->checkProgress(kBook));
    EXPECT_EQ(computer.store->lastError(), std::nullopt);
    ASSERT_TRUE(computer.store->progressResult());
    EXPECT_TRUE(computer.store->progressResult()->koreaderSignInRefused);
    EXPECT_EQ(server.requestsTo(pullPath).size(), 3);
    EXPECT_EQ(server.requestsTo(kProfilePath).size(), profileReads + 1);
    EXPECT_FALSE(anAlertShows());
    EXPECT_EQ(said, QStringList{kRefused});

    // Nothing anywhere speaks of the Vellacor sign-in, which works.
    for (const QString &text : textsOnScreen() + said)
        EXPECT_FALSE(text.contains(u"Vellacor sign-in"_s)) << text.toStdString();
    EXPECT_NE(computer.store->connectionState().kind(), ConnectionState::Kind::authenticationRequired);
    computer.close(kBook);
}

// The reader shown inside the catalogue window says it the same way, in a line above its page
// (which keeps its first lines in view): never through the catalogue window's alert, which a
// refusal must not raise.
TEST(KOReaderRefusalTest, theReaderInsideTheCatalogueWindowSaysItAboveItsPage)
{
    FakeVellacorServer server(library());
    Computer computer(server);
    runTask(computer.store->setProgressSyncMode(ProgressSyncMode::jump));
    ASSERT_TRUE(server.koreaderProfile().has_value());
    server.library().book(kBook)->readProgress = 40;
    server.injectFault("GET", u"/api/koreader/syncs/progress/*"_s, FakeFault::answering(401));

    QStringList alerts;
    QObject::connect(computer.store.get(), &CatalogStoreState::lastErrorChanged, computer.store.get(), [&] {
        if (const std::optional<QString> &error = computer.store->lastError())
            alerts << *error;
    });
    auto container = std::make_unique<ReaderContainerView>(*computer.store, kBook, computer.environment->readers());
    container->resize(900, 700);
    container->show();
    ASSERT_TRUE(spinUntil([&] { return container->noticeBar() && container->noticeBar()->isVisible(); }, 30s))
        << alerts.join(u"; "_s).toStdString();
    EXPECT_EQ(container->noticeBar()->label()->text(), kRefused);
    const auto inContainer = [&](QWidget *widget) {
        return QRect(widget->mapTo(container.get(), QPoint(0, 0)), widget->size());
    };
    EXPECT_TRUE(spinUntil([&] {
        return inContainer(container->noticeBar()).bottom() < inContainer(container->readerView()).top();
    })) << "the line hides the page's first lines";
    EXPECT_EQ(computer.store->readerSession()->bookID, kBook);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u"; "_s).toStdString();
    EXPECT_FALSE(anAlertShows());

    // Dismissed, it stays away; leaving the book forgets it.
    QTest::mouseClick(container->noticeBar()->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(container->noticeBar()->isVisible());
    container.reset();
    EXPECT_EQ(computer.store->readerNotice(), std::nullopt);
}

} // namespace
} // namespace tobrin

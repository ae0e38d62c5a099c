#include "reader/epub/EpubReaderView.h"
#include "reader/ReaderBottomBar.h"
#include "reader/ReaderSettings.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReaderWebView.h"
#include "reader/epub/ReaderWorkspace.h"
#include "support/PreferenceStore.h"

#include "support/FakeBookBytes.h"
#include "support/RunTask.h"

#include <QAction>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// A reader view on one book in a fresh cache folder, recording what it tells its host.
class EpubReaderViewTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_temporary.isValid());
        m_workspace = std::make_shared<ReaderWorkspace>(AppPaths::under(m_temporary.path()));
        m_profile = std::make_unique<ReaderWebProfile>(m_workspace);
    }

    ReaderSession sessionFor(const QByteArray &bookBytes, qint64 bookID = 1)
    {
        const QString path = m_temporary.filePath(u"book-%1.epub"_s.arg(bookID));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bookBytes);
        ReaderSession session;
        session.bookID = bookID;
        session.title = u"Long Book"_s;
        session.fileURL = QUrl::fromLocalFile(path);
        session.format = ReaderFormat::epub;
        return session;
    }

    static QByteArray longBook() { return test::makeEpub(u"urn:test"_s, u"Long Book"_s, {}, 4, 24); }

    std::unique_ptr<EpubReaderView> makeView(const ReaderSession &session, std::optional<ReaderJump> jump = {})
    {
        EpubReaderView::Callbacks callbacks;
        callbacks.onProgress = [this](const EpubProgressPayload &payload) { reports.push_back(payload); };
        callbacks.onError = [this](const QString &message) { errors << message; };
        callbacks.onJumpHandled = [this] { ++jumpsHandled; };
        auto view = std::make_unique<EpubReaderView>(session, *m_profile, std::make_shared<MemoryPreferenceStore>(),
                                                     jump, std::move(callbacks));
        view->resize(800, 600);
        view->show();
        return view;
    }

    // Waits for the next position report after `count` reports and returns its CFI.
    QString nextCfiAfter(size_t count)
    {
        EXPECT_TRUE(test::spinUntil([&] { return reports.size() > count; }, 20s));
        return reports.size() > count ? reports.back().cfi : QString();
    }

    std::vector<EpubProgressPayload> reports;
    QStringList errors;
    int jumpsHandled = 0;

private:
    QTemporaryDir m_temporary;
    std::shared_ptr<ReaderWorkspace> m_workspace;
    std::unique_ptr<ReaderWebProfile> m_profile;
};

TEST_F(EpubReaderViewTest, OpensBehindTheCoverAndTurnsPagesByKeyAndByMenu)
{
    auto view = makeView(sessionFor(longBook()));
    EXPECT_TRUE(view->cover()->isVisible());

    ASSERT_TRUE(test::spinUntil([&] { return !reports.empty() || !errors.isEmpty(); }, 60s));
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(view->controller().isReady());
    EXPECT_FALSE(view->cover()->isVisible());
    EXPECT_FALSE(view->failure().has_value());
    const QString first = reports.back().cfi;
    EXPECT_TRUE(first.startsWith(u"epubcfi("_s)) << first.toStdString();
    EXPECT_TRUE(view->bottomBar()->state().locationsReady);
    EXPECT_GT(view->bottomBar()->state().pages, 4);

    // The page keys reach the page through the web view; the menu's action turns it too.
    view->activateWindow();
    view->webView()->setFocus();
    QWidget *proxy = view->webView()->focusProxy();
    ASSERT_TRUE(test::spinUntil([&] { return proxy && proxy->hasFocus(); }));
    size_t count = reports.size();
    QTest::keyClick(proxy, Qt::Key_Right);
    const QString afterKey = nextCfiAfter(count);
    EXPECT_NE(afterKey, first);
    EXPECT_TRUE(afterKey.startsWith(u"epubcfi("_s)) << afterKey.toStdString();

    count = reports.size();
    view->nextPageAction()->trigger();
    const QString afterAction = nextCfiAfter(count);
    EXPECT_NE(afterAction, afterKey);
    EXPECT_TRUE(afterAction.startsWith(u"epubcfi("_s)) << afterAction.toStdString();

    count = reports.size();
    view->previousPageAction()->trigger();
    EXPECT_EQ(nextCfiAfter(count), afterKey);

    QStringList menu;
    for (const QAction *action : view->menuActions())
        menu << action->text();
    EXPECT_EQ(menu, (QStringList{u"Contents"_s, u"Appearance…"_s, u"Previous Page"_s, u"Next Page"_s}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(EpubReaderViewTest, AppliesAJumpWaitingAtCreationOnceTheBookCanMove)
{
    const ReaderSession session = sessionFor(longBook(), 3);
    auto view = makeView(session, ReaderJump{3, 0.8});

    ASSERT_TRUE(test::spinUntil(
        [&] { return (!reports.empty() && reports.back().percentage > 0.5) || !errors.isEmpty(); }, 60s))
        << (reports.empty() ? -1.0 : reports.back().percentage);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    // The position where the book opened is reported before the jump's own.
    EXPECT_LT(reports.front().percentage, 0.5);
    EXPECT_EQ(jumpsHandled, 1);

    // A jump for another book is neither applied nor acknowledged.
    view->setJump(ReaderJump{4, 0.0});
    test::spinFor(300ms);
    EXPECT_EQ(jumpsHandled, 1);
    EXPECT_GT(reports.back().percentage, 0.5);
}

// A reader that fails before it is ready shows why, as plain text, in the cover's place.
TEST_F(EpubReaderViewTest, FailureBeforeReadyReplacesTheCoverWithPlainText)
{
    struct Case {
        const char *name;
        std::function<ReaderSession(EpubReaderViewTest &)> session;
        std::function<void(EpubReaderView &)> poke;
        QString message; // empty: any text
    };
    const QString notAnEpub = u"The file couldn’t be opened as an EPUB book."_s;
    const Case cases[] = {
        {"the book's file is gone",
         [](EpubReaderViewTest &t) {
             ReaderSession session = t.sessionFor(longBook(), 6);
             QFile::remove(session.fileURL.toLocalFile());
             return session;
         },
         {},
         {}},
        // The book library never settles on these; the page must give up by itself.
        {"the file is not a zip at all",
         [](EpubReaderViewTest &t) {
             return t.sessionFor(QByteArray("This is plain text, not a book.\n").repeated(40), 8);
         },
         {},
         notAnEpub},
        {"a zip without a container",
         [](EpubReaderViewTest &t) {
             return t.sessionFor(test::makeStoredZip({{u"mimetype"_s, "application/epub+zip"},
                                                      {u"notes.txt"_s, "Nothing to read here."}}),
                                 9);
         },
         {},
         notAnEpub},
        {"a container naming a package that is missing",
         [](EpubReaderViewTest &t) {
             return t.sessionFor(
                 test::makeStoredZip({{u"mimetype"_s, "application/epub+zip"},
                                      {u"META-INF/container.xml"_s,
                                       "<?xml version=\"1.0\"?><container version=\"1.0\" "
                                       "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                                       "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                                       "</rootfiles></container>"}}),
                 10);
         },
         {},
         notAnEpub},
        {"the page reports markup", [](EpubReaderViewTest &t) { return t.sessionFor(longBook(), 7); },
         [](EpubReaderView &view) {
             view.controller().receive(u"error"_s, QJsonObject{{u"message"_s, u"<b>Bad</b> &amp; broken"_s}});
         },
         u"<b>Bad</b> &amp; broken"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        reports.clear();
        auto view = makeView(c.session(*this));
        if (c.poke)
            c.poke(*view);
        ASSERT_TRUE(test::spinUntil([&] { return !errors.isEmpty(); }, 60s));
        ASSERT_TRUE(view->failure().has_value());
        EXPECT_EQ(*view->failure(), errors.first());
        EXPECT_FALSE(errors.first().isEmpty());
        EXPECT_TRUE(view->cover()->isVisible());
        EXPECT_TRUE(view->failureLabel()->isVisible());
        EXPECT_EQ(view->failureLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(view->failureLabel()->text(), errors.first());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(errors.first(), c.message);
        }
        EXPECT_FALSE(view->controller().isReady());
    }
}

} // namespace
} // namespace tobrin

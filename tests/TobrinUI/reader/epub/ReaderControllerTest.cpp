/*
 * Drives the reader's controller without a web view: a fake page records the scripts, addresses
 * and focus requests it is given, and the tests post the messages a real page would send. Loading
 * prepares the book's folder before the page gets its address, so tests spin the event loop until
 * that has happened. The page then reports ready and drawn, and the moves asked of it go out one
 * at a time, numbered, the next one waiting until the last is drawn, refused or given up. Time
 * limits are tested with real waits, with the renderer's processor time made up by the test.
 */
#include "reader/epub/ReaderController.h"

#include "reader/ReaderSettings.h"
#include "reader/epub/ReaderWorkspace.h"
#include "support/PreferenceStore.h"

#include "support/FakeBookBytes.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebChannel>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tobrin {
namespace {

using namespace std::chrono_literals;

// Stands in for the web view: records what the controller asks of the page and lets the test
// answer the scripts that want a result.
class FakePage : public QObject, public ReaderPageTarget {
public:
    // One script and the callback waiting for its value. The callback is empty if the controller
    // wanted no value, and also once answerLast() has used it.
    struct Call {
        QString script;
        ScriptResult result;
    };

    QObject *targetObject() override { return this; }
    void setChannel(QWebChannel *c) override { channel = c; }
    void loadPage(const QUrl &url) override { loaded.append(url); }
    void runScript(const QString &script, ScriptResult result) override
    {
        calls.push_back({script, std::move(result)});
    }
    void focusPage(bool onlyInActiveWindow) override { focusRequests.append(onlyInActiveWindow); }
    void stopPage() override { ++stops; }
    qint64 rendererProcess() const override { return pid; }

    QStringList scripts() const
    {
        QStringList all;
        for (const Call &call : calls)
            all << call.script;
        return all;
    }
    // Answers the last script that asked for a result.
    void answerLast(const QVariant &value)
    {
        // Goes back from the newest call and passes over scripts without a callback. The callback
        // is taken out of the list before it runs: it can then be used only once, and it may send
        // the next script, which grows `calls` and can leave `it` invalid.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->result) {
                auto result = std::exchange(it->result, {});
                result(value);
                return;
            }
        }
        // Fails the test but returns from this function alone; the caller goes on.
        FAIL() << "no script waits for a result";
    }

    QWebChannel *channel = nullptr;
    QList<QUrl> loaded;
    std::vector<Call> calls;
    QList<bool> focusRequests;
    int stops = 0;
    // The process the controller's renderer watch asks about; the tests that make up a renderer
    // set it to 77.
    qint64 pid = 0;
};

QJsonObject progress(QJsonObject fields)
{
    // A message without a cfi is refused whole, so one is filled in for the cases about other
    // fields. A cfi the case brings itself is left alone, even a bad one.
    if (!fields.contains(QStringLiteral("cfi")))
        fields.insert(QStringLiteral("cfi"), QStringLiteral("epubcfi(/6/4!/4/2/1:0)"));
    return fields;
}

// Members are built in the order they are declared. The controller takes the workspace and its
// callbacks write to the lists, so m_controller has to stay below them, as m_settings has to stay
// below m_store.
class ReaderControllerTest : public test::TempFolderTest {
protected:
    ReaderControllerTest()
        : m_store(std::make_shared<MemoryPreferenceStore>())
        , m_settings(m_store, ReaderTheme::paper)
        , m_workspace(std::make_shared<ReaderWorkspace>(paths()))
        , m_controller(
              m_workspace,
              [this](const EpubProgressPayload &p) {
                  // Stored before the hook runs, so a hook already finds this report in the list.
                  reports.push_back(p);
                  if (onReport)
                      onReport();
              },
              [this](const QString &e) { errors << e; })
    {
        // The number comes back in the page's address, as book-9, and in the work folder,
        // stableRoot(9).
        m_session.bookID = 9;
        m_session.title = QStringLiteral("A Book");
        m_session.format = ReaderFormat::epub;
        const QString book = pathIn(QStringLiteral("book.epub"));
        QFile file(book);
        // An ASSERT_ macro returns from its function, which does not compile in a constructor;
        // EXPECT_ notes the failure and goes on.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test::makeEpub(QStringLiteral("id"), QStringLiteral("A Book"), {}));
        file.close();
        m_session.fileURL = QUrl::fromLocalFile(book);
    }

    // Loads the fake page and waits for the folder to be prepared.
    void load()
    {
        // The wait ends on an error as well as on a page, so a failed preparation shows its text
        // at once instead of running out the time. An address left by an earlier load already
        // meets the condition. The assertions return from load() alone, not from the test that
        // called it.
        m_controller.load(m_session, m_settings, false, &m_page);
        ASSERT_TRUE(test::spinUntil([&] { return !m_page.loaded.isEmpty() || !errors.isEmpty(); }));
        ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    }

    // Goes around the web channel and straight into the controller, so whatever a message does at
    // once can be checked on the next line.
    void post(const QString &name, const QJsonValue &body) { m_controller.receive(name, body); }

    std::shared_ptr<MemoryPreferenceStore> m_store;
    ReaderSettings m_settings;
    std::shared_ptr<ReaderWorkspace> m_workspace;
    std::vector<EpubProgressPayload> reports;
    std::function<void()> onReport;
    QStringList errors;
    ReaderController m_controller;
    FakePage m_page;
    ReaderSession m_session;
};

TEST_F(ReaderControllerTest, LoadPreparesTheFolderWiresTheChannelAndLoadsThePage)
{
    load();
    EXPECT_EQ(m_page.channel, m_controller.channel());
    ASSERT_EQ(m_page.loaded.size(), 1);
    // The query is dropped before comparing, so the test holds whatever the controller puts there.
    EXPECT_EQ(m_page.loaded[0].toString(QUrl::RemoveQuery), QStringLiteral("tobrin-reader://book-9/reader.html"));
    EXPECT_EQ(m_controller.workFolder(), m_workspace->stableRoot(9));
    EXPECT_EQ(m_controller.toolbarChrome().title(), QStringLiteral("A Book"));
    EXPECT_TRUE(QFile::exists(QDir(m_workspace->stableRoot(9)).filePath(QStringLiteral("book.epub"))));

    // The page's location map goes to the folder as sent; an over-long one is refused.
    const QString locations = QDir(m_workspace->stableRoot(9)).filePath(QStringLiteral("locations.json"));
    // One QFile serves all the readings. It is closed after a reading because an open QFile cannot
    // be opened again, and a new opening starts at the first byte.
    QFile file(locations);
    post(QStringLiteral("locations"), QStringLiteral("[\"a\"]"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "[\"a\"]");
    file.close();
    // The map may come as bare text, as above, or in the json field of an object; the file gets
    // the same text either way.
    post(QStringLiteral("locations"), QJsonObject{{QStringLiteral("json"), QStringLiteral("[\"b\"]")}});
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "[\"b\"]");
    file.close();
    // 16 MiB and one more character. The refusal must leave the last accepted map in the file,
    // neither emptied nor cut.
    post(QStringLiteral("locations"), QString(16 * 1024 * 1024 + 1, u'x'));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "[\"b\"]");
}

TEST_F(ReaderControllerTest, AFailedPreparationIsReportedAndLoadsNothing)
{
    // The resource list gives reader.html a source that does not exist, so preparing the folder
    // fails before there is anything to load.
    auto missing = std::make_shared<ReaderWorkspace>(
        paths(), QList<ReaderWorkspace::Resource>{{QStringLiteral("reader.html"), pathIn(QStringLiteral("none"))}});
    // A controller of its own, as the fixture's has the working resources. It gets no progress
    // callback, and its errors go to the fixture's list.
    ReaderController controller(missing, {}, [this](const QString &e) { errors << e; });
    controller.load(m_session, m_settings, false, &m_page);
    ASSERT_TRUE(test::spinUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(
        errors,
        QStringList{QStringLiteral("Could not save the book on this device. The EPUB reader resources are missing.")});
    EXPECT_TRUE(m_page.loaded.isEmpty());
}

// A page that says nothing in time (counted from the start of its preparation) is ended and
// reported once; a page that answers in time (ready, or an error of its own) is left alone, and
// "Try Again" prepares and loads it anew.
TEST_F(ReaderControllerTest, APageNotReadyInTimeIsStoppedAndReportedOnce)
{
    constexpr auto limit = std::chrono::milliseconds(1000);
    // Set before load(), because the time is counted from the start of the preparation.
    m_controller.setReadyTimeLimit(limit);
    load();
    ASSERT_TRUE(test::spinUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList{QStringLiteral("The book took too long to open.")});
    EXPECT_EQ(m_page.stops, 1);
    // Another 250 ms, in which a second report for the same opening would show.
    test::spinFor(limit / 4);
    EXPECT_EQ(errors.size(), 1);

    m_controller.reload();
    // Preparing again takes a while, so the second address is waited for before the page's error
    // is posted as the answer to that opening.
    ASSERT_TRUE(test::spinUntil([&] { return m_page.loaded.size() == 2; }));
    post(QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("Broken.")}});
    // 1250 ms is past the limit, so if the page's own error had not ended the count, the message
    // about time would follow "Broken.".
    test::spinFor(limit + limit / 4);
    EXPECT_EQ(errors, (QStringList{QStringLiteral("The book took too long to open."), QStringLiteral("Broken.")}));

    m_controller.reload();
    ASSERT_TRUE(test::spinUntil([&] { return m_page.loaded.size() == 3; }));
    post(QStringLiteral("ready"), QJsonObject());
    // Waits past the limit once more: ready ends the count too, so neither the errors nor the
    // stops may grow.
    test::spinFor(limit + limit / 4);
    EXPECT_EQ(errors.size(), 2);
    EXPECT_EQ(m_page.stops, 1);
    m_controller.reload();
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m_page.loaded.size(), 3) << "a ready page is not loaded again";
}

// The opening's limit counts only time in which nothing moves on: a renderer that works, waits
// for a core or is held stopped holds the opening however long it takes (its work is the
// watch's to judge, by what it spends); once it does nothing for the limit, the opening is given
// up as before.
TEST_F(ReaderControllerTest, AnOpeningIsGivenUpOnlyAfterItsLimitWithNothingMovingOn)
{
    constexpr auto limit = std::chrono::milliseconds(1000);
    // Looks of the watch enough to outlast the limit on any clock: it looks no more often than
    // its interval while the page is not ready.
    const int looksPastTheLimit = int(2 * limit / ReaderRendererWatch::layoutInterval);
    // How the made-up renderer behaves: what it says of itself at a look, and how much processor
    // time it has used since the look before. Either sign alone, being awake or having worked,
    // must hold the opening.
    struct Case {
        const char *name;
        bool asleep;
        int percentWorked; // of the time between two looks
    };
    const Case cases[] = {
        {"laying the book out", false, 100},
        {"held stopped, or waiting for a core", false, 0},
        {"working in bursts, asleep at each look", true, 50},
    };
    // The usage source reads this by reference, so assigning to it changes the renderer's
    // behaviour while the watch is running.
    Case renderer = cases[0];
    // Grows through all the cases and is not set back, as the processor time of one process only
    // goes up.
    std::chrono::milliseconds cpu{0};
    int looks = 0;
    QElapsedTimer sinceLook;
    m_page.pid = 77;
    // Answers the watch in place of the system. With 100 ms between two looks and 50 percent
    // worked, the total grows by 50 ms.
    m_controller.rendererWatch().setUsageSource([&](qint64 pid) -> std::optional<ReaderRendererWatch::Usage> {
        if (pid != m_page.pid)
            return std::nullopt;
        ++looks;
        // The first look has no look before it, so the timer is not valid yet and nothing is
        // added.
        cpu += std::chrono::milliseconds(sinceLook.isValid() ? sinceLook.elapsed() : 0) * renderer.percentWorked / 100;
        sinceLook.start();
        return ReaderRendererWatch::Usage{cpu, 1024, renderer.asleep};
    });
    m_controller.setReadyTimeLimit(limit);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        renderer = c;
        errors.clear();
        // Only the first case loads; the later ones find the opening given up by the case before
        // and start it again with reload().
        if (m_page.loaded.isEmpty())
            load();
        else
            m_controller.reload();
        // The count of looks runs on through the cases, so this one is measured from where it
        // starts.
        const int start = looks;
        // Counted in looks, not in time, so that a slow machine cannot end the wait before the
        // watch has looked often enough. An early error ends it as well and fails the next check.
        ASSERT_TRUE(test::spinUntil([&] { return looks >= start + looksPastTheLimit || !errors.isEmpty(); }));
        EXPECT_EQ(errors, QStringList{});

        // Asleep and using nothing: neither sign of progress is left, so the limit now runs out.
        renderer = Case{"idle", true, 0};
        ASSERT_TRUE(test::spinUntil([&] { return !errors.isEmpty(); }));
        EXPECT_EQ(errors, QStringList{QStringLiteral("The book took too long to open.")});
    }
    // One stop for each of the three cases.
    EXPECT_EQ(m_page.stops, 3);

    // A page that spends its layout limit at the opening, before it reads any part, says the same.
    errors.clear();
    renderer = cases[0];
    m_controller.rendererWatch().setLayoutLimit(limit);
    // An hour rules out the limit on being ready, so the error can come only from the layout
    // limit. The renderer works all the time again and has spent that second of processor time
    // after about a second.
    m_controller.setReadyTimeLimit(std::chrono::hours(1));
    m_controller.reload();
    ASSERT_TRUE(test::spinUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList{QStringLiteral("The book took too long to open.")});
    EXPECT_EQ(m_page.stops, 4);
}

TEST_F(ReaderControllerTest, ProgressIsPublishedAndReportedBeforeAndAfterTheLocationMapIsReady)
{
    // The percentage is good, but without a cfi there is no place to report, so the whole message
    // is passed over.
    post(QStringLiteral("progress"), QJsonObject{{QStringLiteral("percentage"), 0.5}});
    EXPECT_EQ(m_controller.percent(), 0.0) << "a progress without a cfi changes nothing";

    // A page of 3.9 is cut to 3, not rounded to 4. A count of 0 pages means the location map is
    // not made yet.
    post(QStringLiteral("progress"),
         progress({{QStringLiteral("href"), QStringLiteral("c1.xhtml")},
                   {QStringLiteral("percentage"), 0.2},
                   {QStringLiteral("page"), 3.9},
                   {QStringLiteral("pages"), 0},
                   {QStringLiteral("chapter"), QStringLiteral("One")}}));
    EXPECT_EQ(m_controller.currentHref(), QStringLiteral("c1.xhtml"));
    EXPECT_DOUBLE_EQ(m_controller.percent(), 0.2);
    EXPECT_EQ(m_controller.page(), 3);
    EXPECT_EQ(m_controller.pages(), 0);
    EXPECT_EQ(m_controller.chapter(), QStringLiteral("One"));
    EXPECT_FALSE(m_controller.locationsReady());
    // Positions do not wait for the location map: the page's estimate is reported.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(reports[0].percentage, 0.2);

    // The count of 120 pages is what makes the map ready here, as no flag is sent.
    post(QStringLiteral("progress"),
         progress({{QStringLiteral("percentage"), 0.25},
                   {QStringLiteral("page"), 30},
                   {QStringLiteral("pages"), 120},
                   {QStringLiteral("chapter"), QString()}}));
    EXPECT_TRUE(m_controller.locationsReady());
    EXPECT_EQ(m_controller.chapter(), QStringLiteral("One")) << "an empty chapter keeps the last";
    // Unlike the chapter, the href is not kept from the message before: a message without one
    // clears it.
    EXPECT_EQ(m_controller.currentHref(), std::nullopt);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], (EpubProgressPayload{QStringLiteral("epubcfi(/6/4!/4/2/1:0)"), std::nullopt, 0.25}));
}

TEST_F(ReaderControllerTest, ProgressFromThePageIsCheckedAsOutsideInput)
{
    // JSON text has no way to write either value, so they are put into the message as numbers in
    // memory.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The fields after `reported` are the controller's state after the message. For a refused
    // message they are the starting values, which shows that no part of it was taken over.
    struct Case {
        const char *name;
        QJsonValue body;
        bool reported;
        double percent;
        int page;
        std::optional<QString> href;
        int chapterLength;
    };
    // One text, three outcomes: as a cfi it has the whole message refused, as an href it is
    // dropped while the message still counts, and as a chapter it is cut to 1000 characters.
    const QString longText(5000, u'x');
    // Numbers out of range are brought into it: 1.7 becomes 1.0 and -0.5 becomes 0.0, page 1e12
    // becomes 1,000,000 and -4 becomes 0. A percentage that is not finite refuses the message,
    // while a page that is not finite just counts as 0.
    const std::vector<Case> cases = {
        {"not an object", QStringLiteral("epubcfi(/6/2)"), false, 0, 0, std::nullopt, 0},
        {"empty cfi", QJsonObject{{QStringLiteral("cfi"), QString()}, {QStringLiteral("pages"), 5}}, false, 0, 0,
         std::nullopt, 0},
        {"cfi too long", QJsonObject{{QStringLiteral("cfi"), longText}, {QStringLiteral("pages"), 5}}, false, 0, 0,
         std::nullopt, 0},
        {"cfi of another type", QJsonObject{{QStringLiteral("cfi"), 3}, {QStringLiteral("pages"), 5}}, false, 0, 0,
         std::nullopt, 0},
        {"NaN percentage", progress({{QStringLiteral("percentage"), nan}, {QStringLiteral("pages"), 5}}), false, 0, 0,
         std::nullopt, 0},
        {"infinite percentage", progress({{QStringLiteral("percentage"), inf}, {QStringLiteral("pages"), 5}}), false, 0,
         0, std::nullopt, 0},
        {"clamped",
         progress({{QStringLiteral("percentage"), 1.7},
                   {QStringLiteral("page"), 1e12},
                   {QStringLiteral("pages"), 5},
                   {QStringLiteral("href"), longText},
                   {QStringLiteral("chapter"), longText}}),
         true, 1.0, 1'000'000, std::nullopt, 1000},
        {"below zero",
         progress({{QStringLiteral("percentage"), -0.5},
                   {QStringLiteral("page"), -4},
                   {QStringLiteral("pages"), 5},
                   {QStringLiteral("href"), QStringLiteral("c2.xhtml")}}),
         true, 0.0, 0, QStringLiteral("c2.xhtml"), 0},
        {"map not ready by flag", progress({{QStringLiteral("pages"), 5}, {QStringLiteral("locationsReady"), false}}),
         true, 0, 0, std::nullopt, 0},
        {"non-finite page", progress({{QStringLiteral("page"), inf}, {QStringLiteral("locationsReady"), true}}), true,
         0, 0, std::nullopt, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // A new controller for each case, so that no value is left over from the case before. It
        // needs no page: messages are taken without a load.
        ReaderController controller(m_workspace, [this](const EpubProgressPayload &p) { reports.push_back(p); }, {});
        controller.receive(QStringLiteral("progress"), c.body);
        EXPECT_EQ(reports.size(), c.reported ? 1u : 0u);
        EXPECT_DOUBLE_EQ(controller.percent(), c.percent);
        EXPECT_EQ(controller.page(), c.page);
        EXPECT_EQ(controller.currentHref(), c.href);
        EXPECT_EQ(controller.chapter().size(), c.chapterLength);
        // A refused message leaves the list empty, so there is no first report to read.
        if (c.reported) {
            EXPECT_EQ(reports[0].percentage, c.percent);
        }
    }
}

TEST_F(ReaderControllerTest, ErrorsChromeAndUnknownMessages)
{
    // A bare string is not the object expected, so its text is not shown and the general message
    // stands in for it.
    post(QStringLiteral("error"), QStringLiteral("plain"));
    post(QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("Bad zip")}});
    // 3000 characters, of which the first check on sizes below expects 1000 to be left.
    post(QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QString(3000, u'e')}});
    {
        // What the page got past is logged, not shown.
        test::LogCapture log;
        post(QStringLiteral("error"),
             QJsonObject{{QStringLiteral("message"), QStringLiteral("part 2 unreadable")},
                         {QStringLiteral("logOnly"), true}});
        EXPECT_TRUE(log.has(QStringLiteral("tobrin.reader"), QStringLiteral("part 2 unreadable")))
            << log.text().toStdString();
    }
    // Three, though four errors were posted: the one marked logOnly went to the log alone.
    ASSERT_EQ(errors.size(), 3);
    EXPECT_EQ(errors[0], QStringLiteral("The EPUB reader failed."));
    EXPECT_EQ(errors[1], QStringLiteral("Bad zip"));
    EXPECT_EQ(errors[2].size(), 1000);

    // Escape only hides, so with the chrome hidden already it changes nothing; toggle turns it,
    // and an unknown type leaves it as it is.
    post(QStringLiteral("chrome"), QJsonObject{{QStringLiteral("type"), QStringLiteral("escape")}});
    EXPECT_FALSE(m_controller.chromeVisible());
    post(QStringLiteral("chrome"), QJsonObject{{QStringLiteral("type"), QStringLiteral("toggle")}});
    EXPECT_TRUE(m_controller.chromeVisible());
    post(QStringLiteral("chrome"), QJsonObject{{QStringLiteral("type"), QStringLiteral("other")}});
    EXPECT_TRUE(m_controller.chromeVisible());
    post(QStringLiteral("chrome"), QJsonObject{{QStringLiteral("type"), QStringLiteral("escape")}});
    EXPECT_FALSE(m_controller.chromeVisible());

    // The body would be a good progress message, and the name merely begins like a known one.
    // Names have to match whole, so nothing is reported.
    post(QStringLiteral("progressive"), progress({{QStringLiteral("pages"), 5}}));
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(m_controller.isReady());
}

TEST_F(ReaderControllerTest, TypographyIsDebouncedAndNotSentAgainOnceConfirmed)
{
    load();
    m_settings.setFontScale(1.1);
    // The second argument is the appearance and the third forces the sending. Without force the
    // change waits for the debounce, and the second call replaces the first: a single script goes
    // out, with 1.2.
    m_controller.apply(m_settings, false, false);
    m_settings.setFontScale(1.2);
    m_controller.apply(m_settings, false, false);
    EXPECT_TRUE(m_page.calls.empty()) << "nothing before the debounce ends";
    ASSERT_TRUE(test::spinUntil([&] { return !m_page.calls.empty(); }));
    // Leaves time for a second script, which would mean that the first change had been sent as
    // well.
    test::spinFor(60ms);
    ASSERT_EQ(m_page.calls.size(), 1u);
    // Kept to compare with the JSON the controller holds as applied once the page confirms it.
    const QString script = m_page.calls[0].script;
    EXPECT_TRUE(script.startsWith(QStringLiteral("window.tobrin && window.tobrin.apply({"))) << script.toStdString();
    EXPECT_TRUE(script.contains(QStringLiteral("\"fontScale\":1.2"))) << script.toStdString();
    EXPECT_TRUE(script.endsWith(QStringLiteral("});")));

    // Only a Boolean true confirms.
    m_page.answerLast(QVariant());
    EXPECT_EQ(m_controller.lastAppliedJSON(), std::nullopt);
    // The answer above used up the callback, so the configuration is forced out again to have a
    // new one to answer.
    m_controller.apply(m_settings, false, true);
    // The text "true" is not the Boolean, so the configuration still counts as not applied.
    m_page.answerLast(QVariant(QStringLiteral("true")));
    EXPECT_EQ(m_controller.lastAppliedJSON(), std::nullopt);
    m_controller.apply(m_settings, false, true);
    m_page.answerLast(QVariant(true));
    ASSERT_TRUE(m_controller.lastAppliedJSON());
    // What is remembered is exactly the text sent between the parentheses, so a later
    // configuration can be compared as text.
    EXPECT_EQ(QStringLiteral("window.tobrin && window.tobrin.apply(") + *m_controller.lastAppliedJSON() +
                  QStringLiteral(");"),
              script);

    const size_t sent = m_page.calls.size();
    m_controller.apply(m_settings, false, false);
    // This wait proves something only as long as it is longer than the debounce.
    test::spinFor(60ms);
    EXPECT_EQ(m_page.calls.size(), sent) << "the page has this configuration";
    m_controller.apply(m_settings, false, true);
    EXPECT_EQ(m_page.calls.size(), sent + 1) << "forced: sent at once all the same";
    // The paper theme gives the same JSON for either appearance, so there is nothing new to send.
    m_controller.apply(m_settings, true, false); // paper ignores the appearance
    test::spinFor(60ms);
    EXPECT_EQ(m_page.calls.size(), sent + 1);
}

TEST_F(ReaderControllerTest, OfTwoPendingJumpsOnlyTheSecondRunsAfterThePreJumpReport)
{
    load();
    m_page.calls.clear();
    std::vector<QStringList> scriptsAtReport;
    // Notes which scripts had been sent at the moment of the report. An empty list shows that the
    // report came before the jump.
    onReport = [&] { scriptsAtReport.push_back(m_page.scripts()); };
    // Nothing can be sent before the page has a position, so the jumps wait, and the second takes
    // the place of the first: 0.6 remains.
    m_controller.setPendingJumpPercent(0.3);
    m_controller.setPendingJumpPercent(0.6);
    EXPECT_FALSE(m_controller.hasPosition());

    // The page's first position, before its map is made: the page can move, so the jump runs.
    post(QStringLiteral("progress"), progress({{QStringLiteral("percentage"), 0.1}, {QStringLiteral("pages"), 0}}));
    EXPECT_TRUE(m_controller.hasPosition());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(reports[0].percentage, 0.1) << "the report carries the position from before the jump";
    EXPECT_TRUE(scriptsAtReport[0].isEmpty()) << "the jump runs after the report";
    EXPECT_EQ(m_page.scripts(),
              QStringList{QStringLiteral("!!(window.tobrin && window.tobrin.move(1, \"fraction\", 0.6))")});
    // Cleared once it is sent, or the next progress message would make the same jump again.
    EXPECT_EQ(m_controller.pendingJumpPercent(), std::nullopt);

    post(QStringLiteral("progress"), progress({{QStringLiteral("percentage"), 0.6}, {QStringLiteral("pages"), 10}}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_DOUBLE_EQ(reports[1].percentage, 0.6);
    EXPECT_EQ(m_page.scripts().size(), 1) << "a jump runs once";
}

TEST_F(ReaderControllerTest, ScriptsAreBuiltFromJsonTextOnly)
{
    load();
    m_page.calls.clear();
    // Each move is made once the one before is answered; the page that cannot take one answers
    // false at once.
    const auto moved = [&](const std::function<void()> &move) {
        // Returns the script that `move` sent, or an empty string if it sent none, seen by whether
        // the list grew. Answering false tells the controller that the page did not take the move,
        // so the next one is not held back.
        const size_t before = m_page.calls.size();
        move();
        if (m_page.calls.size() == before)
            return QString();
        const QString script = m_page.calls.back().script;
        if (script.contains(QStringLiteral(".move(")))
            m_page.answerLast(QVariant(false));
        return script;
    };
    // Fractions are brought into 0 to 1 before they are sent, and the first argument counts the
    // moves from 1.
    EXPECT_EQ(moved([&] { m_controller.goFraction(1.7); }),
              QStringLiteral("!!(window.tobrin && window.tobrin.move(1, \"fraction\", 1.0))"));
    EXPECT_EQ(moved([&] { m_controller.goFraction(-0.2); }),
              QStringLiteral("!!(window.tobrin && window.tobrin.move(2, \"fraction\", 0.0))"));
    EXPECT_EQ(moved([&] { m_controller.goFraction(0.25); }),
              QStringLiteral("!!(window.tobrin && window.tobrin.move(3, \"fraction\", 0.25))"));
    // NaN cannot be brought into the range, so nothing is sent and no number is used up: the next
    // move is 4.
    EXPECT_EQ(moved([&] { m_controller.goFraction(std::numeric_limits<double>::quiet_NaN()); }), QString());
    // The quotes in the address are escaped, so it stays one string argument and the call inside
    // it remains text. The line separator U+2028 goes through as it is.
    EXPECT_EQ(moved([&] { m_controller.goTo(QStringLiteral("c1.xhtml#\"); alert(1); (\"\u2028")); }),
              QStringLiteral("!!(window.tobrin && window.tobrin.move(4, \"go\", \"c1.xhtml#\\\"); alert(1); "
                             "(\\\"\u2028\"))"));
    EXPECT_EQ(moved([&] { m_controller.previousPage(); }),
              QStringLiteral("!!(window.tobrin && window.tobrin.move(5, \"prev\"))"));
    EXPECT_EQ(moved([&] { m_controller.nextPage(); }),
              QStringLiteral("!!(window.tobrin && window.tobrin.move(6, \"next\"))"));
    // Neither of these two uses a number: after the 6 above, the next move sent is 7.
    EXPECT_EQ(moved([&] { m_controller.relayout(); }), QString()) << "nothing to lay out before ready";
    EXPECT_EQ(moved([&] { m_controller.handlePageClick(312.5, 10); }), QString()) << "no click before ready";

    // Empty until the callback runs, so a callback that is not called at all can be told from one
    // that says false.
    std::optional<bool> handled;
    m_controller.handlePageKey(QStringLiteral("ArrowRight"), [&](bool h) { handled = h; });
    EXPECT_EQ(handled, false) << "before ready the key stays with the view, at once";

    m_page.calls.clear();
    post(QStringLiteral("ready"), QJsonObject());
    EXPECT_TRUE(m_controller.isReady());
    EXPECT_TRUE(m_controller.chromeVisible());
    // Focus is asked for only if the window is active, so a book that opens in the background does
    // not take it.
    EXPECT_EQ(m_page.focusRequests.last(), true);
    ASSERT_EQ(m_page.calls.size(), 1u) << "ready sends the configuration at once";
    EXPECT_TRUE(m_page.calls[0].script.startsWith(QStringLiteral("window.tobrin && window.tobrin.apply(")));
    // Once the first screen is drawn, the page lays itself out again for what changed meanwhile.
    post(QStringLiteral("drawn"), QJsonObject{{QStringLiteral("move"), 0}});
    ASSERT_EQ(m_page.calls.size(), 2u);
    EXPECT_EQ(m_page.calls[1].script, QStringLiteral("!!(window.tobrin && window.tobrin.move(7, \"relayout\"))"));
    // Answers the relayout, as it was not sent through moved() and would otherwise hold back the
    // moves below.
    post(QStringLiteral("drawn"), QJsonObject{{QStringLiteral("move"), 7}});

    m_page.calls.clear();
    EXPECT_EQ(moved([&] { m_controller.relayout(); }),
              QStringLiteral("!!(window.tobrin && window.tobrin.move(8, \"relayout\"))"));
    // Whole numbers are written with a decimal point too: 10 goes out as 10.0.
    EXPECT_EQ(moved([&] { m_controller.handlePageClick(312.5, 10); }),
              QStringLiteral("!!(window.tobrin && window.tobrin.move(9, \"pointer\", 312.5, 10.0))"));
    EXPECT_EQ(moved([&] { m_controller.handlePageClick(std::numeric_limits<double>::infinity(), 10); }), QString());
    // The page keys are answered at once: a page turn, or Escape hiding the chrome.
    EXPECT_EQ(moved([&] { m_controller.handlePageKey(QStringLiteral(" "), [&](bool h) { handled = h; }); }),
              QStringLiteral("!!(window.tobrin && window.tobrin.move(10, \"next\"))"));
    EXPECT_EQ(handled, true);
    // Emptied before each key, or the true of the key before would pass for this one.
    handled.reset();
    EXPECT_EQ(moved([&] { m_controller.handlePageKey(QStringLiteral("Backspace"), [&](bool h) { handled = h; }); }),
              QStringLiteral("!!(window.tobrin && window.tobrin.move(11, \"prev\"))"));
    EXPECT_EQ(handled, true);
    handled.reset();
    // Escape needs nothing from the page: it hides the chrome that ready had shown, and counts as
    // handled without a script.
    EXPECT_EQ(moved([&] { m_controller.handlePageKey(QStringLiteral("Escape"), [&](bool h) { handled = h; }); }),
              QString());
    EXPECT_EQ(handled, true);
    EXPECT_FALSE(m_controller.chromeVisible());
    handled.reset();
    // Enter is no key of the reader's, so it is answered with false and left to the view.
    m_controller.handlePageKey(QStringLiteral("Enter"), [&](bool h) { handled = h; });
    EXPECT_EQ(handled, false);
}

// Moves asked while the page lays out are not queued into it: the last one is kept and made
// once the page has drawn the one on its way, and the reader says it lays out from a second
// after the move (its first screen included) until the page has drawn it, whatever the page
// reports meanwhile.
TEST_F(ReaderControllerTest, MovesWaitForThePageToDrawAndTheLastOneAskedWins)
{
    load();
    m_page.calls.clear();
    // The state at each signal, in order, so the comparison further down also shows that no state
    // was signalled twice in a row.
    QStringList busy;
    QObject::connect(&m_controller, &ReaderController::pageBusyChanged, &m_controller,
                     [&] { busy << (m_controller.pageBusy() ? QStringLiteral("busy") : QStringLiteral("drawn")); });
    const auto drawn = [&](qint64 id) { post(QStringLiteral("drawn"), QJsonObject{{QStringLiteral("move"), id}}); };
    const auto key = [&](const QString &name) { m_controller.handlePageKey(name, [](bool) {}); };
    // The move scripts without their guard in front, leaving out the configuration and the
    // question "0" that are sent in between.
    const auto moveScripts = [&] {
        QStringList moves;
        for (const QString &script : m_page.scripts()) {
            if (script.contains(QStringLiteral(".move(")))
                moves << script.mid(script.indexOf(QStringLiteral(".move(")));
        }
        return moves;
    };

    // The first screen: keys meanwhile wait for it, and after a second the reader says so.
    post(QStringLiteral("ready"), QJsonObject());
    key(QStringLiteral("ArrowRight"));
    EXPECT_TRUE(moveScripts().isEmpty());
    // Waits for up to 5 s, since the reader says it is busy only after a second and a loaded
    // machine may need longer.
    ASSERT_TRUE(test::spinUntil([&] { return m_controller.pageBusy(); }, 5s));
    // 0 stands for the first screen, which is waited for like a move but has no script of its own.
    drawn(0);
    EXPECT_FALSE(m_controller.pageBusy());
    // The relayout asked with the configuration at ready goes before the key.
    EXPECT_EQ(moveScripts(), QStringList{QStringLiteral(".move(1, \"relayout\"))")});
    drawn(1);
    // The key pressed before the first screen was drawn goes out only now, behind the relayout.
    EXPECT_EQ(moveScripts(),
              (QStringList{QStringLiteral(".move(1, \"relayout\"))"), QStringLiteral(".move(2, \"next\"))")}));

    // A move into a long chapter: the place is reported before it is drawn; the reader still
    // says it lays out, and three keys and a jump meanwhile leave only the last asked.
    post(QStringLiteral("progress"), progress({}));
    ASSERT_TRUE(test::spinUntil([&] { return m_controller.pageBusy(); }, 5s));
    key(QStringLiteral("ArrowRight"));
    key(QStringLiteral("PageDown"));
    m_controller.goFraction(0.5);
    key(QStringLiteral("ArrowLeft"));
    // Still the relayout and the first key: the four requests just made have sent nothing, as move
    // 2 is not drawn yet.
    EXPECT_EQ(moveScripts().size(), 2);
    drawn(7); // no move of this controller's
    drawn(0); // the first screen's, answered before
    // Only a whole number the controller handed out answers a move.
    for (const QJsonValue &bad :
         {QJsonValue(1.5), QJsonValue(QStringLiteral("1")), QJsonValue(-1), QJsonValue(1e300), QJsonValue(true)})
        post(QStringLiteral("drawn"), QJsonObject{{QStringLiteral("move"), bad}});
    // The right number in the wrong shape: only the move field of an object answers a move.
    post(QStringLiteral("drawn"), QJsonValue(2));
    EXPECT_TRUE(m_controller.pageBusy());
    // Of the right arrow, PageDown, the jump and the left arrow, the last is kept, and it turns
    // back a page.
    EXPECT_EQ(m_controller.moves().kept(), ReaderMove{ReaderMove::Kind::previous});
    drawn(2);
    EXPECT_FALSE(m_controller.pageBusy());
    EXPECT_EQ(moveScripts().mid(1),
              (QStringList{QStringLiteral(".move(2, \"next\"))"), QStringLiteral(".move(3, \"prev\"))")}));
    EXPECT_EQ(busy,
              (QStringList{QStringLiteral("busy"), QStringLiteral("drawn"), QStringLiteral("busy"),
                           QStringLiteral("drawn")}));

    // The contents come after the keys: the keys are dropped, and the chosen chapter is made.
    key(QStringLiteral("ArrowRight"));
    key(QStringLiteral("ArrowRight"));
    // Move 3 is still on its way, so the second key had replaced the first as the kept move.
    // Dropping it leaves nothing to send when 3 is drawn.
    m_controller.dropKeptMove();
    drawn(3);
    EXPECT_EQ(moveScripts().size(), 3);
    // Nothing is on its way any more, so this goes out at once, as move 4.
    m_controller.goTo(QStringLiteral("c3.xhtml"));
    EXPECT_EQ(moveScripts().last(), QStringLiteral(".move(4, \"go\", \"c3.xhtml\"))"));

    // A move the page has not drawn within the time limit is given up once the page answers
    // anything (while it lays out it answers nothing); the kept move then goes.
    m_controller.setMoveTimeLimit(50ms);
    drawn(4);
    m_controller.nextPage();
    key(QStringLiteral("ArrowLeft"));
    // "0" is a script that does nothing but give a value back. A page still laying out cannot
    // answer it, so an answer shows that the page is free and did not draw the move.
    ASSERT_TRUE(test::spinUntil([&] { return m_page.scripts().contains(QStringLiteral("0")); }, 5s));
    // Asking is not giving up: the kept move stays back until the answer comes.
    EXPECT_EQ(moveScripts().size(), 5);
    m_page.answerLast(QVariant(0));
    // Move 5 is given up and the kept key follows as 6, as a number is not used twice.
    EXPECT_EQ(moveScripts().last(), QStringLiteral(".move(6, \"prev\"))"));
}

// A move's limit counts only time in which the page's renderer does nothing: a page laying the
// move out on a loaded machine is waited for however long that takes; a page that then does
// nothing for the limit is asked whether it lost the move.
TEST_F(ReaderControllerTest, AMoveIsGivenUpOnlyAfterItsLimitWithTheRendererDoingNothing)
{
    constexpr auto limit = std::chrono::milliseconds(1000);
    // Dividing one duration by another gives a plain count. If the watch looked every 100 ms, 2000
    // ms would make 20 looks.
    const int looksPastTheLimit = int(2 * limit / ReaderRendererWatch::layoutInterval);
    bool working = true;
    std::chrono::milliseconds cpu{0};
    int looks = 0;
    QElapsedTimer sinceLook;
    m_page.pid = 77;
    // The renderer is awake and using the whole time between looks while `working` is true, and
    // asleep using nothing afterwards.
    m_controller.rendererWatch().setUsageSource([&](qint64) -> std::optional<ReaderRendererWatch::Usage> {
        ++looks;
        if (working && sinceLook.isValid())
            cpu += std::chrono::milliseconds(sinceLook.elapsed());
        sinceLook.start();
        return ReaderRendererWatch::Usage{cpu, 1024, !working};
    });
    m_controller.setMoveTimeLimit(limit);
    load();
    post(QStringLiteral("ready"), QJsonObject());
    // Answers whatever the controller waits for, by the number it gives itself. The bound of two
    // keeps the test from going round forever if moves kept coming.
    for (int screen = 0; screen < 2 && m_controller.moves().onItsWay(); ++screen) // the first, then its relayout
        post(QStringLiteral("drawn"), QJsonObject{{QStringLiteral("move"), *m_controller.moves().onItsWay()}});
    ASSERT_FALSE(m_controller.moves().onItsWay());
    // Connected after the opening is done, so its two screens are not counted.
    int settled = 0;
    QObject::connect(&m_controller, &ReaderController::moveSettled, &m_controller, [&] { ++settled; });

    m_page.calls.clear();
    m_controller.nextPage();
    const int start = looks;
    ASSERT_TRUE(test::spinUntil([&] { return looks >= start + looksPastTheLimit; }));
    // Twice the limit has passed by the watch's looks, and the page has not even been asked.
    EXPECT_FALSE(m_page.scripts().contains(QStringLiteral("0")));

    working = false;
    ASSERT_TRUE(test::spinUntil([&] { return m_page.scripts().contains(QStringLiteral("0")); }));
    // The question has been sent, but the move counts as on its way until the page answers it.
    EXPECT_EQ(settled, 0);
    m_page.answerLast(QVariant(0));
    EXPECT_EQ(settled, 1);
    EXPECT_FALSE(m_controller.moves().onItsWay());
}

// A page started again while a move was on its way and a relayout was asked meanwhile (its
// renderer ended by itself, or was ended for a part left out) waits for its own first screen
// alone: what it is sent next is what is waited for, and the keys go on once it is drawn.
TEST_F(ReaderControllerTest, APageStartedAgainWaitsOnlyForWhatItIsSent)
{
    // `end` makes the page start again in its own way; what is expected afterwards is the same for
    // both cases.
    struct Case {
        const char *name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"its renderer ended by itself, and Try Again",
         [&] {
             m_controller.pageEnded();
             m_controller.reload();
         }},
        {"a part left out",
         [&] {
             // The renderer is said to use 1024 where 0 is allowed, so look() finds it over its
             // memory at once, without waiting for a timer. The part named by the last section
             // message is then left out. These settings stay on the fixture, so a case added below
             // this one would start with them.
             m_page.pid = 77;
             m_controller.rendererWatch().setUsageSource([](qint64) {
                 return ReaderRendererWatch::Usage{0ms, 1024, true, 0ms};
             });
             m_controller.rendererWatch().setMemoryLimit(0);
             m_controller.rendererWatch().look();
             ASSERT_EQ(m_controller.partsLeftOut(), QStringList{QStringLiteral("c2.xhtml")});
         }},
    };
    const auto drawn = [&](qint64 id) { post(QStringLiteral("drawn"), QJsonObject{{QStringLiteral("move"), id}}); };
    // The comma ends the number, so move 1 is not found in move 10. Exactly one match is wanted: a
    // move sent twice fails too.
    const auto sent = [&](qint64 id) {
        return m_page.scripts().filter(QStringLiteral(".move(%1,").arg(id)).size() == 1;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load();
        post(QStringLiteral("ready"), QJsonObject());
        for (int screen = 0; screen < 2 && m_controller.moves().onItsWay(); ++screen) // the first, then its relayout
            drawn(*m_controller.moves().onItsWay());
        ASSERT_FALSE(m_controller.moves().onItsWay());
        // Gives the controller a position, and the section message then tells which part the page
        // is in; the second case expects that part to be left out.
        post(QStringLiteral("progress"), progress({}));
        post(QStringLiteral("section"), QJsonObject{{QStringLiteral("href"), QStringLiteral("c2.xhtml")}});
        m_controller.handlePageKey(QStringLiteral("ArrowRight"), [](bool) {});
        ASSERT_TRUE(m_controller.moves().onItsWay());
        // The key's move is out, so the relayout for the new size is only noted as wanted. Both
        // are pending when the page ends, and neither may be waited for afterwards.
        post(QStringLiteral("resized"), QJsonObject());
        ASSERT_TRUE(m_controller.moves().relayoutWanted());

        const qsizetype loads = m_page.loaded.size();
        // The assertion inside a case returns from its lambda alone; this carries a failure on to
        // the test.
        ASSERT_NO_FATAL_FAILURE(c.end());
        ASSERT_EQ(m_page.loaded.size(), loads + 1) << "the page starts again";
        // Forgets the scripts of the page that ended, so sent() finds only what the new page was
        // given.
        m_page.calls.clear();
        post(QStringLiteral("ready"), QJsonObject());
        drawn(ReaderMoves::firstScreen);
        for (int move = 0; move < 2 && m_controller.moves().onItsWay(); ++move) {
            const qint64 id = *m_controller.moves().onItsWay();
            // A number left from the old page would never be reported as drawn by the new one, and
            // the keys would wait for it.
            ASSERT_TRUE(sent(id)) << "move " << id << " is waited for, but the page was never sent it";
            drawn(id);
        }
        EXPECT_FALSE(m_controller.moves().onItsWay());
        // With the new page settled, a key has to go out at once.
        m_controller.handlePageKey(QStringLiteral("ArrowRight"), [](bool) {});
        ASSERT_TRUE(m_controller.moves().onItsWay());
        EXPECT_TRUE(sent(*m_controller.moves().onItsWay()));
    }
}

TEST_F(ReaderControllerTest, ContentsReplaceTheListOnlyWhenTheyDecode)
{
    load();
    m_page.calls.clear();
    m_controller.loadTOC();
    // The script gives an empty list if the page has no reader object yet, so the answer is JSON
    // text in either case.
    ASSERT_EQ(m_page.scripts(), QStringList{QStringLiteral("window.tobrin ? window.tobrin.toc() : \"[]\"")});
    // The second entry shows what is put right: the depth of 99 becomes 64, and the unknown field
    // x is passed over. The first has no nowhere field, which counts as false.
    m_page.answerLast(QStringLiteral(
        R"([{"label":"One","href":"c1.xhtml","depth":0},{"label":"Deep","href":"c2.xhtml#a","depth":99,"x":1,"nowhere":true}])"));
    ASSERT_EQ(m_controller.toc().size(), 2);
    EXPECT_EQ(m_controller.toc()[0].label, QStringLiteral("One"));
    EXPECT_EQ(m_controller.toc()[1].href, QStringLiteral("c2.xhtml#a"));
    EXPECT_EQ(m_controller.toc()[1].depth, 64);
    EXPECT_FALSE(m_controller.toc()[0].leadsNowhere);
    EXPECT_TRUE(m_controller.toc()[1].leadsNowhere);

    // One bad entry spoils the whole list: a depth that is missing, a string or a fraction, or an
    // href of 4097 characters. An object in place of the array and text that is not JSON are
    // refused as well.
    const QString bad[] = {
        QStringLiteral(R"([{"label":"One","href":"c1.xhtml","depth":0},{"label":"Two","href":"c2.xhtml"}])"),
        QStringLiteral(R"([{"label":"One","href":"c1.xhtml","depth":"0"}])"),
        QStringLiteral(R"([{"label":"One","href":"c1.xhtml","depth":1.5}])"),
        QStringLiteral(R"({"label":"One"})"),
        QStringLiteral("[{\"label\":\"One\",\"href\":\"") + QString(4097, u'h') + QStringLiteral("\",\"depth\":0}]"),
        QStringLiteral("not json"),
    };
    for (const QString &text : bad) {
        m_controller.loadTOC();
        m_page.answerLast(text);
        // The list from the first answer stays, so a bad answer does not empty the contents shown.
        EXPECT_EQ(m_controller.toc().size(), 2) << text.left(80).toStdString();
    }
    m_controller.loadTOC();
    // A number instead of text is refused in the same way.
    m_page.answerLast(QVariant(7));
    EXPECT_EQ(m_controller.toc().size(), 2);
}

TEST(ReaderTOCEntryTest, LongListsAndLabelsAreCut)
{
    QJsonArray array;
    // 50 entries more than are kept. Only the first has a long label, 2000 characters to be cut to
    // 1000, and the depth of -3 is raised to 0.
    for (int i = 0; i < 10'050; ++i)
        array.append(QJsonObject{{QStringLiteral("label"), QString(i == 0 ? 2000 : 1, u'l')},
                                 {QStringLiteral("href"), QStringLiteral("c.xhtml")},
                                 {QStringLiteral("depth"), -3}});
    const auto entries = ReaderTOCEntry::decodeList(QJsonDocument(array).toJson());
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 10'000);
    EXPECT_EQ(entries->at(0).label.size(), 1000);
    EXPECT_EQ(entries->at(0).depth, 0);
    // These two entries are alike in label, href and depth, so their ids must come from something
    // else for a view to tell them apart.
    EXPECT_NE(entries->at(1).id, entries->at(2).id);
}

TEST_F(ReaderControllerTest, PointerRegionsDriveEdgeHoverAndTheChrome)
{
    // Lets the test report pointer regions as a window's chrome does when the pointer moves.
    class TestChrome : public ReaderChrome {
    public:
        void move(ReaderPointerRegion region) { reportRegion(region); }
    };
    TestChrome window;
    // From here on the controller takes its regions from this chrome.
    m_controller.setChromeOverride(&window);
    window.move(ReaderPointerRegion::leading);
    EXPECT_EQ(m_controller.edgeHover(), ReaderPointerRegion::leading);
    window.move(ReaderPointerRegion::bottom);
    EXPECT_TRUE(m_controller.chromeVisible());
    EXPECT_EQ(m_controller.edgeHover(), ReaderPointerRegion::leading) << "the bottom band keeps the side";
    // The top band clears the side, where the bottom band had kept it.
    window.move(ReaderPointerRegion::top);
    EXPECT_EQ(m_controller.edgeHover(), std::nullopt);

    // `window` is a local and is destroyed before the fixture's controller, so it is detached
    // while it still exists.
    m_controller.setChromeOverride(nullptr);
    window.move(ReaderPointerRegion::trailing);
    EXPECT_EQ(m_controller.edgeHover(), std::nullopt) << "the window's chrome no longer reports here";
}

} // namespace
} // namespace tobrin

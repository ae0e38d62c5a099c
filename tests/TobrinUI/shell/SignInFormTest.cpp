// The sign-in form as the catalogue window shows it, over the production store and a fake
// server on 127.0.0.1: its footer, its layout at every window size, its busy state and what a
// keychain that says no leaves behind.

#include "CatalogShellFixture.h"

#include "book/SignInView.h"
#include "server/KeychainRefreshTokenStore.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogWindow.h"
#include "store/CatalogTokenPlacement.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

class SignInFormTest : public test::CatalogShellFixture {
protected:
    SignInView &formOf(CatalogWindow &window)
    {
        EXPECT_TRUE(tobrin::test::waitFor([&] { return window.rootView().signInView() != nullptr; }, 10000));
        return *window.rootView().signInView();
    }
    template<typename T>
    static T *child(QWidget &form, const QString &name)
    {
        T *found = form.findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    void fill(SignInView &form, const QString &host, const QString &password)
    {
        child<QLineEdit>(form, u"serverField"_s)->setText(host);
        child<QLineEdit>(form, u"usernameField"_s)->setText(server.options().username);
        QLineEdit *secret = child<QLineEdit>(form, u"passwordField"_s);
        secret->setText(password);
        secret->setFocus();
    }
    void submitWith(SignInView &form, const QString &password)
    {
        fill(form, server.origin().toString(), password);
        QTest::keyClick(child<QLineEdit>(form, u"passwordField"_s), Qt::Key_Return);
    }

    static QRect geometryIn(QWidget *widget, QWidget *ancestor)
    {
        return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
    }

    // The column's rows, top to bottom, each whole inside the scrolled content and none over
    // the next; the ones that do not fit the window are reached by scrolling.
    void expectNothingOverlaps(SignInView &form)
    {
        QWidget *content = form.widget();
        QWidget *column = child<QWidget>(form, u"signInColumn"_s);
        ASSERT_NE(column, nullptr);
        EXPECT_TRUE(content->rect().contains(geometryIn(column, content)));
        std::vector<QWidget *> rows;
        for (QObject *object : column->children()) {
            auto *widget = qobject_cast<QWidget *>(object);
            if (widget && widget->isVisible())
                rows.push_back(widget);
        }
        ASSERT_GE(rows.size(), 6u);
        for (QWidget *row : rows) {
            SCOPED_TRACE(row->objectName().toStdString());
            EXPECT_TRUE(column->rect().contains(row->geometry()));
            const int natural = row->hasHeightForWidth() ? row->heightForWidth(row->width()) : row->sizeHint().height();
            EXPECT_GE(row->height(), natural);
            for (QWidget *other : rows) {
                if (other != row) {
                    EXPECT_FALSE(row->geometry().intersects(other->geometry())) << other->objectName().toStdString();
                }
            }
        }
        for (QLineEdit *edit : column->findChildren<QLineEdit *>()) {
            SCOPED_TRACE(edit->objectName().toStdString());
            EXPECT_EQ(edit->height(), edit->sizeHint().height());
        }
        for (QLabel *label : column->findChildren<QLabel *>()) {
            if (!label->isVisible() || !label->wordWrap())
                continue;
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        }
        QWidget *footer = child<QWidget>(form, u"signInFooter"_s);
        form.ensureWidgetVisible(footer, 0, 0);
        EXPECT_TRUE(form.viewport()->rect().contains(geometryIn(footer, form.viewport())));
        form.ensureWidgetVisible(child<QWidget>(form, u"serverField"_s), 0, 0);
        EXPECT_TRUE(
            form.viewport()->rect().contains(geometryIn(child<QWidget>(form, u"serverField"_s), form.viewport())));
    }
};

TEST_F(SignInFormTest, theFooterSaysWhereTheTokenIsKept)
{
    const struct {
        const char *name;
        std::optional<KeychainOutcome> keychainAnswer;
        QString footer;
    } cases[] = {
        {"a keychain", std::nullopt, u"Only the refresh token is stored in Keychain."_s},
        {"no keychain", KeychainOutcome::failure(KeychainStatus::noBackend),
         u"Only the refresh token is stored, in a file only you can read."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto operation : {test::FakeKeychain::Operation::read, test::FakeKeychain::Operation::write,
                                     test::FakeKeychain::Operation::remove})
            keychain->answerEvery(operation, c.keychainAnswer);
        // Signed in once and out again: the token store has met the keychain (or its absence).
        auto store = makeSignedInStore();
        test::runTask(store->signOut());
        CatalogWindow window(*store, {});
        showActive(window);
        SignInView &form = formOf(window);
        EXPECT_EQ(child<QLabel>(form, u"signInFooter"_s)->text(), c.footer);
        EXPECT_TRUE(child<QLabel>(form, u"signInFooterSymbol"_s)->isVisible());
        EXPECT_FALSE(child<QLabel>(form, u"signInFooterSymbol"_s)->pixmap().isNull());
    }
}

TEST_F(SignInFormTest, onAFirstStartWithoutAKeychainTheFooterAlreadyNamesTheFile)
{
    // Nothing has been stored or read yet: the form must not promise a keychain that the
    // first sign-in will not find.
    keychain->setPresent(false);
    auto store = makeStore();
    CatalogWindow window(*store, {});
    showActive(window);
    SignInView &form = formOf(window);
    EXPECT_EQ(child<QLabel>(form, u"signInFooter"_s)->text(),
              u"Only the refresh token is stored, in a file only you can read."_s);
    EXPECT_TRUE(keychain->calls().isEmpty());
}

TEST_F(SignInFormTest, atEveryWindowSizeTheRowsKeepTheirHeightsAndNothingOverlaps)
{
    auto store = makeStore();
    CatalogWindow window(*store, {});
    showActive(window);
    SignInView &form = formOf(window);
    QWidget *column = child<QWidget>(form, u"signInColumn"_s);
    QLabel *caption = child<QLabel>(form, u"plainHttpWarning"_s);
    QLineEdit *host = child<QLineEdit>(form, u"serverField"_s);

    // At the window's default size the column has its full width, and a plain-HTTP address
    // to another machine brings the caption in whole.
    EXPECT_EQ(column->width(), 430);
    EXPECT_FALSE(caption->isVisible());
    QTest::keyClicks(host, u"http://books.example.org"_s);
    QTest::qWait(0);
    ASSERT_TRUE(caption->isVisible());
    EXPECT_GE(caption->height(), caption->heightForWidth(caption->width()));
    expectNothingOverlaps(form);

    // A failed sign-in adds the error line; the fields keep their heights.
    std::vector<int> heights;
    for (QLineEdit *edit : column->findChildren<QLineEdit *>())
        heights.push_back(edit->height());
    host->clear();
    submitWith(form, u"wrong"_s);
    ASSERT_TRUE(
        tobrin::test::waitFor([&] { return store->lastError().has_value() && !store->loadingInitial(); }, 10000));
    host->setText(u"http://books.example.org/a/long/path/that/makes/the/caption/wrap"_s);
    QTest::qWait(0);
    EXPECT_TRUE(child<QWidget>(form, u"signInErrorRow"_s)->isVisible());
    EXPECT_FALSE(child<QLabel>(form, u"signInErrorSymbol"_s)->pixmap().isNull());
    std::vector<int> after;
    for (QLineEdit *edit : column->findChildren<QLineEdit *>())
        after.push_back(edit->height());
    EXPECT_EQ(after, heights);
    expectNothingOverlaps(form);

    // At the window's smallest size the form scrolls rather than squeezing.
    window.resize(window.minimumSize());
    ASSERT_TRUE(tobrin::test::waitFor([&] { return window.size() == QSize(640, 480); }));
    QTest::qWait(0);
    EXPECT_GT(form.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(form.horizontalScrollBar()->maximum(), 0);
    std::vector<int> smallest;
    for (QLineEdit *edit : column->findChildren<QLineEdit *>())
        smallest.push_back(edit->height());
    EXPECT_EQ(smallest, heights);
    expectNothingOverlaps(form);
}

TEST_F(SignInFormTest, aSignInTheServerRefusesSaysTheNameAndPasswordWereNotAccepted)
{
    auto store = makeStore();
    CatalogWindow window(*store, {});
    showActive(window);
    SignInView &form = formOf(window);
    submitWith(form, server.options().password + u"-mistyped"_s);
    ASSERT_TRUE(
        tobrin::test::waitFor([&] { return store->lastError().has_value() && !store->loadingInitial(); }, 10000));
    ASSERT_EQ(server.requestsTo(u"/api/v1/auth/login"_s).size(), 1);
    EXPECT_TRUE(child<QWidget>(form, u"signInErrorRow"_s)->isVisible());
    EXPECT_EQ(child<QLabel>(form, u"signInError"_s)->text(), u"Vellacor did not accept this user name and password."_s);
    EXPECT_FALSE(store->isSignedIn());
}

// A kept sign-in the server refuses later (it forgot the session and refuses its refresh), at
// the next start or while the catalogue shows: the sign-in form takes the catalogue's place and
// says the sign-in is no longer valid, with no alert over it.
TEST_F(SignInFormTest, aKeptSignInTheServerRefusesLaterSaysItIsNoLongerValid)
{
    for (const bool whileBrowsing : {false, true}) {
        SCOPED_TRACE(whileBrowsing ? "while browsing" : "at the next start");
        auto store = makeSignedInStore();
        if (!whileBrowsing) {
            server.revokeAccessToken();
            server.options().refuseRefresh = true;
            // The next start, over what the first one kept.
            store.reset();
            store = makeStore();
        }
        CatalogWindow window(*store, {});
        showActive(window);
        if (whileBrowsing) {
            ASSERT_TRUE(tobrin::test::waitFor([&] { return window.rootView().splitView() && !store->loadingInitial(); },
                                              10000));
            server.revokeAccessToken();
            server.options().refuseRefresh = true;
            test::runTask(store->refresh());
        }
        SignInView &form = formOf(window);
        ASSERT_TRUE(
            tobrin::test::waitFor([&] { return child<QWidget>(form, u"signInErrorRow"_s)->isVisible(); }, 10000));
        EXPECT_EQ(child<QLabel>(form, u"signInError"_s)->text(), u"Your Vellacor sign-in is no longer valid."_s);
        EXPECT_TRUE(child<QPushButton>(form, u"differentAccountButton"_s)->isVisible());
        EXPECT_EQ(window.findChild<QMessageBox *>(), nullptr) << "no alert";
        // Refresh asks the server again and changes nothing of why a sign-in is needed.
        test::runTask(store->refresh());
        EXPECT_TRUE(child<QWidget>(form, u"signInErrorRow"_s)->isVisible()) << "the reason stays said";
        EXPECT_EQ(child<QLabel>(form, u"signInError"_s)->text(), u"Your Vellacor sign-in is no longer valid."_s);
        server.options().refuseRefresh = false;
        test::runTask(store->signOut());
    }
}

// The keyboard starts in the first field left to type (the server when nothing is given): the
// password when the server and the user are given, by the command line or an earlier sign-in.
TEST_F(SignInFormTest, theFormOpensWithTheKeyboardInItsFirstEmptyField)
{
    const struct {
        const char *what;
        bool server;
        bool user;
        const char *focused;
    } rows[] = {
        {"the server given", true, false, "usernameField"},
        {"the server and the user given", true, true, "passwordField"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        auto store = makeStore();
        LaunchOptions options;
        if (row.server)
            options.server = server.origin().toString();
        if (row.user)
            options.user = server.options().username;
        CatalogWindow window(*store, options);
        showActive(window);
        SignInView &form = formOf(window);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return QApplication::focusWidget() != nullptr; }));
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(row.focused));
        EXPECT_TRUE(form.isAncestorOf(QApplication::focusWidget()));
    }
}

// Return on any button of the form runs its default action, Sign In, while it can, and nothing
// while it cannot: on "Use a Different Account" it never signs the kept account out.
TEST_F(SignInFormTest, returnOnEachOfTheFormsButtonsSignsInWhenItCanAndNeverSignsOut)
{
    makeSignedInStore().reset(); // the account and its refresh token stay kept
    const qsizetype firstLogin = server.requestsTo(u"/api/v1/auth/login"_s).size();
    server.revokeAccessToken();
    server.options().refuseRefresh = true;
    TobrinApplication &application = launch(makeStore());
    CatalogStore &store = application.store();
    CatalogWindow &window = application.catalogWindow();
    showActive(window);
    // The form of a kept account shows while its renewal is still on the way: only the refusal
    // said on it tells that the server has answered, and that accepting renewals again cannot
    // bring the catalogue back by itself.
    const auto refusedForm = [&]() -> SignInView & {
        SignInView &form = formOf(window);
        EXPECT_TRUE(tobrin::test::waitFor(
            [&] {
                return child<QPushButton>(form, u"differentAccountButton"_s)->isVisible() &&
                    child<QWidget>(form, u"signInErrorRow"_s)->isVisible();
            },
            10000));
        return form;
    };
    const auto logins = [&] { return server.requestsTo(u"/api/v1/auth/login"_s).size() - firstLogin; };
    const auto returnOn = [&](QPushButton *button) {
        // Typed into the window as the user does, with the window active (the catalogue shown
        // and taken away again may leave none active).
        showActive(window);
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus()) << button->objectName().toStdString();
        QTest::keyClick(button, Qt::Key_Return);
    };

    // Without a password Sign In cannot run: Return on the other button does nothing at all.
    {
        SignInView &form = refusedForm();
        ASSERT_FALSE(child<QPushButton>(form, u"signInButton"_s)->isEnabled());
        returnOn(child<QPushButton>(form, u"differentAccountButton"_s));
        QTest::qWait(200);
        EXPECT_TRUE(store.account().has_value()) << "signed out";
        EXPECT_EQ(logins(), 0);
    }
    server.options().refuseRefresh = false;
    for (const char *name : {"differentAccountButton", "signInButton"}) {
        SCOPED_TRACE(name);
        SignInView &form = refusedForm();
        const qsizetype before = logins();
        const qsizetype asked = server.requests().size();
        fill(form, server.origin().toString(), server.options().password);
        returnOn(child<QPushButton>(form, QString::fromLatin1(name)));
        // The kept account's catalogue may show while the sign-in is still on its way: what
        // counts is the sign-in the server received, once it has ended, the sidebar's last list
        // (the count of books on no shelf) included.
        const auto sidebarAsked = [&] {
            for (qsizetype i = asked; i < server.requests().size(); ++i) {
                if (server.requests()[i].query().queryItemValue(u"facet"_s, QUrl::FullyDecoded) == u"unshelved:1"_s)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] {
                return window.rootView().splitView() != nullptr && logins() > before && sidebarAsked() &&
                    !store.loadingInitial();
            },
            10000));
        EXPECT_EQ(logins(), before + 1);
        EXPECT_TRUE(store.isSignedIn());
        // Refused again, for the next button.
        server.revokeAccessToken();
        server.options().refuseRefresh = true;
        test::runTask(store.refresh());
        server.options().refuseRefresh = false;
    }
}

TEST_F(SignInFormTest, whileSigningInTheButtonTurnsItsSpinnerAndIsDisabled)
{
    const auto login = std::make_shared<test::HeldReplies>();
    server.injectFault("POST", u"/api/v1/auth/login"_s, test::FakeFault::held(login), 1);
    auto store = makeStore();
    CatalogWindow window(*store, {});
    showActive(window);
    SignInView &form = formOf(window);
    auto *button = child<QPushButton>(form, u"signInButton"_s);
    EXPECT_TRUE(button->icon().isNull());

    submitWith(form, u"wrong"_s);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->loadingInitial(); }, 10000));
    EXPECT_EQ(button->text(), u"Signing In…"_s);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(button->icon().isNull());
    const qint64 first = button->icon().cacheKey();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return button->icon().cacheKey() != first; })) << "the spinner turns";
    // Return in the password field does nothing meanwhile; the fields stay editable.
    QTest::keyClick(child<QLineEdit>(form, u"passwordField"_s), Qt::Key_Return);
    EXPECT_TRUE(child<QLineEdit>(form, u"serverField"_s)->isEnabled());
    ASSERT_TRUE(tobrin::test::waitFor([&] { return login->waiting() == 1; }));
    EXPECT_TRUE(store->loadingInitial());
    login->release();

    ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->loadingInitial(); }, 10000));
    EXPECT_EQ(button->text(), u"Sign In"_s);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->icon().isNull());
    EXPECT_EQ(server.requestsTo(u"/api/v1/auth/login"_s).size(), 1);
}

// A server that holds its answer to a sign-in: Cancel (reached by keyboard), or Escape in the
// form, gives the sign-in up and leaves the form as it was; the next sign-in works.
TEST_F(SignInFormTest, aSignInThatWaitsForTheServerIsGivenUpWithCancelOrEscape)
{
    auto store = makeStore();
    CatalogWindow window(*store, {});
    showActive(window);
    SignInView &form = formOf(window);
    auto *button = child<QPushButton>(form, u"signInButton"_s);
    auto *cancel = child<QPushButton>(form, u"cancelSignInButton"_s);
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(cancel->accessibleName(), u"Cancel Sign-In"_s);
    std::vector<std::shared_ptr<test::HeldReplies>> held;
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        held.push_back(std::make_shared<test::HeldReplies>());
        server.injectFault("POST", u"/api/v1/auth/login"_s, test::FakeFault::held(held.back()), 1);
        submitWith(form, server.options().password);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return held.back()->waiting() == 1; }, 10000));
        ASSERT_TRUE(cancel->isVisible());
        EXPECT_EQ(button->text(), u"Signing In…"_s);
        if (escape) {
            QTest::keyClick(child<QLineEdit>(form, u"passwordField"_s), Qt::Key_Escape);
        } else {
            cancel->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(cancel->hasFocus());
            QTest::keyClick(cancel, Qt::Key_Space);
        }
        EXPECT_FALSE(store->loadingInitial());
        EXPECT_FALSE(cancel->isVisible());
        EXPECT_EQ(button->text(), u"Sign In"_s);
        EXPECT_TRUE(button->isEnabled());
        EXPECT_TRUE(form.isAncestorOf(QApplication::focusWidget())) << "the focus stays in the form";
        EXPECT_TRUE(
            tobrin::test::waitFor([&] { return store->connectionState() == ConnectionState::signedOut(); }, 10000))
            << store->connectionState().label().toStdString();
        EXPECT_FALSE(store->lastError().has_value());
        EXPECT_FALSE(store->account().has_value());
    }
    for (const auto &hold : held)
        hold->release();

    // Nothing of the sign-ins given up comes back: the next one signs in.
    submitWith(form, server.options().password);
    EXPECT_TRUE(tobrin::test::waitFor([&] { return store->isSignedIn() && !store->loadingInitial(); }, 10000));
    EXPECT_FALSE(store->lastError().has_value());
}

TEST_F(SignInFormTest, aKeychainThatSaysNoLeavesASignedInSessionWithoutAnError)
{
    // QtKeychain's codes: 3 the user refused access; 4 access denied, the Secret Service's
    // answer for a keyring left locked when its unlock prompt was cancelled; 7 the failure of
    // a write whose prompt to create a keyring was cancelled, which the backend reports as
    // denied.
    const struct {
        const char *name;
        KeychainOutcome answer;
    } cases[] = {
        {"access refused", KeychainOutcome::fromQtKeychainError(3)},
        {"unlock prompt cancelled", KeychainOutcome::fromQtKeychainError(4)},
        {"new keyring prompt cancelled", KeychainOutcome::failure(KeychainStatus::denied, 7)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        keychain->answerEvery(test::FakeKeychain::Operation::write, c.answer);
        auto store = makeStore();
        CatalogWindow window(*store, {});
        showActive(window);
        submitWith(formOf(window), server.options().password);

        ASSERT_TRUE(tobrin::test::waitFor([&] { return window.rootView().splitView() != nullptr; }, 10000));
        EXPECT_EQ(store->lastError(), std::nullopt);
        EXPECT_TRUE(store->isSignedIn());
        // Nothing was stored: the next start asks for a sign-in again.
        const VellacorAccount account{server.origin(), server.options().username};
        EXPECT_EQ(keychain->item(KeychainRefreshTokenStore::standardService(), account.id()), std::nullopt);
        EXPECT_FALSE(CatalogTokenPlacement::inFile(*store));
        test::runTask(store->signOut());
    }
}

} // namespace
} // namespace tobrin

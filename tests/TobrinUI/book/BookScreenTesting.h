/*
 * Gives the book screen tests one fixture that holds a fake server, in-memory preferences and an
 * in-memory keychain. A test makes its store from them, signs it in, shows its widget and then
 * clicks children found by object name. The store has to be signed in before a screen that needs
 * an account is built on it.
 */
#pragma once

#include "TobrinUI/store/ProductionStoreTesting.h"
#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include "store/CatalogStore.h"
#include "support/PreferenceStore.h"

#include <QAbstractButton>
#include <QNetworkAccessManager>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace tobrin::test {

// The production store over a fake Vellacor server on 127.0.0.1, with files in the test's
// folder and an in-memory keychain.
class BookScreenTest : public TempFolderTest {
protected:
    explicit BookScreenTest(FakeLibrary library = FakeLibrary::generate())
        : server(std::move(library))
    {
    }

    // Stores made in one test share these preferences and this keychain.
    TestStore makeStore() { return makeProductionStore(paths(), preferences, keychain); }

    void signIn(CatalogStore &store)
    {
        runTask(store.signIn(server.origin().toString(), server.options().username, server.options().password));
        // A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(store.account().has_value()) << store.lastError().value_or(QString()).toStdString();
    }

    template<typename T = QWidget>
    static T *child(const QWidget &parent, const QString &name)
    {
        T *found = parent.findChild<T *>(name);
        // ASSERT needs a void function, so a missing child is reported here and returned as null,
        // which click() then stops on.
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // Clicks the button as a user would; it must be enabled and visible.
    static void click(QAbstractButton *button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    static void showExposed(QWidget &widget)
    {
        // isVisible() needs the shown window, so checks and clicks come after this.
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }

    FakeVellacorServer server;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
};

} // namespace tobrin::test

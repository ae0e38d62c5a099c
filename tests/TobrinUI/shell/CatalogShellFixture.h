#pragma once

// A production store over a fake Vellacor server on 127.0.0.1, for the shell's widget tests.

#include "TobrinUI/store/ProductionStoreTesting.h"
#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include "shell/TobrinApplication.h"
#include "store/CatalogStore.h"

#include <QNetworkAccessManager>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tobrin::test {

class CatalogShellFixture : public TempFolderTest {
protected:
    // What the application a test launched still has in flight ends before it goes.
    ~CatalogShellFixture() override
    {
        if (m_application) {
            letBackgroundWorkEnd(std::chrono::seconds(10), m_applicationNetwork);
            m_application.reset();
        }
    }

    TestStore makeStore() { return makeProductionStore(paths(), preferences, keychain); }

    // The application over `store`, kept until the test's end.
    TobrinApplication &launch(TestStore store)
    {
        m_applicationNetwork = store.get_deleter().network;
        m_application =
            std::make_unique<TobrinApplication>(std::unique_ptr<CatalogStore>(store.release()), LaunchOptions{});
        return *m_application;
    }

    TestStore makeSignedInStore()
    {
        auto store = makeStore();
        runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
        return store;
    }

    static void showActive(QWidget &window)
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    FakeVellacorServer server;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();

private:
    std::unique_ptr<TobrinApplication> m_application;
    QPointer<QNetworkAccessManager> m_applicationNetwork;
};

} // namespace tobrin::test

#pragma once

// A production store over a fake Vellacor server on 127.0.0.1, for the shell's widget tests.

#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include "store/CatalogStore.h"

#include <QNetworkAccessManager>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tobrin::test {

class CatalogShellFixture : public TempFolderTest {
protected:
    std::unique_ptr<CatalogStore> makeStore()
    {
        return CatalogStore::production(CatalogEnvironment{paths(), preferences, keychain,
                                                           std::make_shared<QNetworkAccessManager>(), Clock::system()});
    }

    std::unique_ptr<CatalogStore> makeSignedInStore()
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
};

} // namespace tobrin::test

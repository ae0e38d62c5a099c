#pragma once

#include "support/BackgroundWork.h"
#include "support/FakeKeychain.h"

#include "store/CatalogStore.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tobrin::test {

// Deletes a store made for a test once what it still has in flight has ended: its requests are
// aborted and the event loop turns until nothing waits any more, all while the store is whole.
// A store deleted with requests in flight takes its network with it, and their coroutines would
// wait for ever.
// The windows go out of sight first, so that no list on screen asks for its next page or its
// covers again while the requests it waits for are being ended.
inline void hideWindows()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        window->hide();
}

struct EndsItsWork {
    QPointer<QNetworkAccessManager> network;

    void operator()(CatalogStore *store) const
    {
        letBackgroundWorkEnd(std::chrono::seconds(10), network);
        delete store;
    }
};
using TestStore = std::unique_ptr<CatalogStore, EndsItsWork>;

// The production store as the application makes it, over its own network manager, with the
// files of `paths`, an in-memory keychain and the system clock unless others are given.
inline TestStore makeProductionStore(const AppPaths &paths, std::shared_ptr<PreferenceStore> preferences,
                                     std::shared_ptr<KeychainBackend> keychain = std::make_shared<FakeKeychain>(),
                                     std::shared_ptr<Clock> clock = Clock::system())
{
    auto network = std::make_shared<QNetworkAccessManager>();
    QPointer<QNetworkAccessManager> watched(network.get());
    return TestStore(CatalogStore::production(CatalogEnvironment{paths, std::move(preferences), std::move(keychain),
                                                                 std::move(network), std::move(clock)})
                         .release(),
                     EndsItsWork{watched});
}

} // namespace tobrin::test

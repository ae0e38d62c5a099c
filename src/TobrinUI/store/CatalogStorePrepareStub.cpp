// Stand-in for the refresh-token take-over until the wiring lands.

#include "store/CatalogStore.h"

namespace tobrin {

QCoro::Task<void> CatalogStore::prepare()
{
    co_return;
}

} // namespace tobrin

// Moving along the catalogue's navigation path: breadcrumbs, back, and the small commands
// that ask a view to open or focus something.

#include "store/CatalogStore.h"

namespace tobrin {

void CatalogStore::clearDetail(qint64 unlessBookID)
{
    const auto &detail = bookDetail();
    if (detail && detail->summary.id != unlessBookID)
        setBookDetail(std::nullopt);
    const auto &failed = detailLoadError();
    if (failed && failed->bookID != unlessBookID)
        setDetailLoadError(std::nullopt);
}

void CatalogStore::go(const CatalogBreadcrumb &crumb)
{
    const std::vector<CatalogRoute> &current = path();
    std::vector<CatalogRoute> cut;
    if (!current.empty() && current.front().kind() == CatalogRoute::Kind::section)
        cut.push_back(current.front());

    if (crumb.depth <= 0) {
        setPath(std::move(cut));
        if (section() == CatalogSection::allBooks) {
            // All Books opens afresh, as its sidebar row does: the pages of the collection left
            // must not be continued as if they were the whole catalogue's. Runs on by itself.
            auto reopen = applySection(CatalogSection::allBooks, false);
            Q_UNUSED(reopen);
        }
        return;
    }

    int kept = 0;
    for (const CatalogRoute &route : current) {
        if (route.kind() == CatalogRoute::Kind::section)
            continue;
        if (kept == crumb.depth)
            break;
        cut.push_back(route);
        ++kept;
    }
    const bool endsWithBook = !cut.empty() && cut.back().kind() == CatalogRoute::Kind::book;
    const qint64 bookID = endsWithBook ? cut.back().id() : 0;
    setPath(std::move(cut));
    if (endsWithBook)
        clearDetail(bookID);
}

void CatalogStore::goBack()
{
    if (path().empty())
        return;
    std::vector<CatalogRoute> shortened = path();
    shortened.pop_back();
    const bool onBook = !shortened.empty() && shortened.back().kind() == CatalogRoute::Kind::book;
    const qint64 bookID = onBook ? shortened.back().id() : 0;
    setPath(std::move(shortened));
    if (onBook)
        clearDetail(bookID);
}

void CatalogStore::presentFilters()
{
    setShowingArrange(true);
}

void CatalogStore::requestSearchFocus()
{
    setSearchFocusRequest(searchFocusRequest() + 1);
}

void CatalogStore::requestLoginFocus()
{
    setLoginFocusRequest(loginFocusRequest() + 1);
}

} // namespace tobrin

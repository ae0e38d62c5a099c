/*
 * Decides which widget stands for each place in the catalogue. standard fills the four creators,
 * and the split view calls them whenever it needs a root screen or a screen for a route. Every
 * call builds a new widget without a parent, so the caller has to take ownership. Sections without
 * a case of their own get the placeholder, which shows just their title.
 */
#include "shell/CatalogScreens.h"

#include "book/CatalogAccountView.h"
#include "book/CatalogBookDetailView.h"
#include "book/CatalogSettingsView.h"
#include "browse/CatalogAuthorIndexView.h"
#include "browse/CatalogCollectionView.h"
#include "browse/CatalogDashboardView.h"
#include "browse/CatalogFacetIndexView.h"
#include "browse/CatalogSeriesIndexView.h"
#include "browse/CatalogShelfIndexView.h"
#include "kit/CatalogTheme.h"
#include "reader/ReaderContainerView.h"
#include "reader/ReaderEnvironment.h"
#include "store/CatalogStore.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace tobrin {

CatalogPlaceholderScreen::CatalogPlaceholderScreen(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
{
    // The split view reads the window title of the screen on top and puts it on the window.
    setWindowTitle(title);
    setObjectName(QStringLiteral("catalogScreen"));
    auto *label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("screenTitle"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    // At a base of 10 points the title is drawn at 14.
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    CatalogTheme::paintBackground(this);
}

// The lambdas capture nothing, so the result can be copied and kept freely; store and context come
// in with each call.
CatalogScreens CatalogScreens::standard()
{
    CatalogScreens screens;
    screens.section = [](CatalogSection section, CatalogStore &store, CatalogWindowContext &context) -> QWidget * {
        switch (section) {
        case CatalogSection::dashboard:
            return new CatalogDashboardView(store, context);
        // Both sections share one view and the section is not passed on, so the view cannot learn
        // from its arguments here which one was chosen.
        case CatalogSection::allBooks:
        case CatalogSection::onThisDevice:
            return new CatalogCollectionView(store, context);
        case CatalogSection::categories:
            return new CatalogFacetIndexView(store, context, QStringLiteral("Genres"), CatalogFacetKind::category);
        case CatalogSection::tags:
            return new CatalogFacetIndexView(store, context, QStringLiteral("Tags"), CatalogFacetKind::tag);
        case CatalogSection::authors:
            return new CatalogAuthorIndexView(store, context);
        case CatalogSection::series:
            return new CatalogSeriesIndexView(store, context);
        // The last argument is what separates the two shelf indexes: false for shelves, true for
        // magic shelves.
        case CatalogSection::shelves:
            return new CatalogShelfIndexView(store, context, false);
        case CatalogSection::magicShelves:
            return new CatalogShelfIndexView(store, context, true);
        case CatalogSection::account:
            return new CatalogAccountView(store, &context);
        case CatalogSection::settings:
            return new CatalogSettingsView(store, false);
        default:
            return new CatalogPlaceholderScreen(title(section));
        }
    };
    // The route is left unused. The split view hands it to the store through activateCollection
    // once the screen is on top.
    screens.collection = [](const CatalogCollectionRoute &, CatalogStore &store,
                            CatalogWindowContext &context) -> QWidget * {
        return new CatalogCollectionView(store, context);
    };
    // Only the ID is passed on; the title from the route is not used.
    screens.book = [](qint64 bookID, const QString &, CatalogStore &store, CatalogWindowContext &context) -> QWidget * {
        return new CatalogBookDetailView(store, context, bookID);
    };
    screens.reader = [](qint64 bookID, const QString &, CatalogStore &store, CatalogWindowContext &) -> QWidget * {
        // Without the application's reader environment only PDF books can be shown.
        ReaderEnvironment *environment = ReaderEnvironment::of(store);
        // The readers come from the environment when the store has one, otherwise from the
        // standard set with the store's default display preferences.
        ReaderFactory readers =
            environment ? environment->readers() : standardReaders(store.displayPreferences().defaults(), {});
        return new ReaderContainerView(store, bookID, std::move(readers));
    };
    return screens;
}

} // namespace tobrin

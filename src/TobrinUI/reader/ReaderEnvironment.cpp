/*
 * Holds what readers share and hands out a factory that reaches the web profile through a
 * callback. The object is a direct child of the store, which is how of() finds it and what bounds
 * its life.
 */
#include "reader/ReaderEnvironment.h"

#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReaderWorkspace.h"
#include "store/CatalogStore.h"

#include <QPointer>

namespace tobrin {

ReaderEnvironment::ReaderEnvironment(CatalogStore &store, std::shared_ptr<PreferenceStore> preferences, AppPaths paths)
    : QObject(&store)
    , m_preferences(std::move(preferences))
    , m_paths(std::move(paths))
{
    setObjectName(QStringLiteral("readerEnvironment"));
}

ReaderEnvironment::~ReaderEnvironment() = default;

ReaderEnvironment *ReaderEnvironment::of(CatalogStore &store)
{
    // Null when the store has no environment attached.
    return store.findChild<ReaderEnvironment *>(QString(), Qt::FindDirectChildrenOnly);
}

ReaderWebProfile &ReaderEnvironment::webProfile()
{
    // Later calls return the same profile, which this object owns as its parent.
    if (!m_profile)
        m_profile = new ReaderWebProfile(std::make_shared<ReaderWorkspace>(m_paths), this);
    return *m_profile;
}

ReaderFactory ReaderEnvironment::readers()
{
    QPointer<ReaderEnvironment> self(this);
    return standardReaders(m_preferences, [self]() -> ReaderWebProfile & { return self->webProfile(); });
}

} // namespace tobrin

#pragma once

#include "reader/ReaderViews.h"
#include "support/AppPaths.h"

#include <QObject>

#include <memory>

namespace tobrin {

class CatalogStore;
class PreferenceStore;
class ReaderWebProfile;

// What every reader of the application shares: the preference store of the typography and the
// PDF page layout, and the one web profile of the EPUB pages, made when the first EPUB opens
// and kept until this object goes. The application attaches one to its catalogue store, so
// that the reader windows and the reader inside the catalogue window use the same profile.
class ReaderEnvironment : public QObject {
    Q_OBJECT

public:
    // Attached to `store` (its parent), which it must not outlive anyway.
    ReaderEnvironment(CatalogStore &store, std::shared_ptr<PreferenceStore> preferences, AppPaths paths);
    ~ReaderEnvironment() override;

    // The environment attached to `store`, if any.
    static ReaderEnvironment *of(CatalogStore &store);

    ReaderWebProfile &webProfile();
    // The EPUB and PDF readers over this environment.
    ReaderFactory readers();

private:
    std::shared_ptr<PreferenceStore> m_preferences;
    AppPaths m_paths;
    ReaderWebProfile *m_profile = nullptr; // a child, made when first needed
};

} // namespace tobrin

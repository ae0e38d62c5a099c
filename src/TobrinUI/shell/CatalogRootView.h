#pragma once

#include "shell/LaunchOptions.h"

#include <QPointer>
#include <QWidget>

namespace tobrin {

class CatalogSplitView;
class CatalogStore;
class CatalogWindowContext;
class SignInView;

// The content of the catalogue window: the catalogue (split view) while the store can browse
// it, otherwise the sign-in form. Each switch builds the new content afresh and destroys the old,
// so a typed password never outlives its form. The store is started when the view is first shown.
class CatalogRootView : public QWidget {
    Q_OBJECT

public:
    CatalogRootView(CatalogStore &store, LaunchOptions launchOptions, CatalogWindowContext &context,
                    QWidget *parent = nullptr);
    ~CatalogRootView() override;

    // The one that is shown; the other is null.
    SignInView *signInView() const;
    CatalogSplitView *splitView() const;

Q_SIGNALS:
    // The form replaced the catalogue or the other way round.
    void contentChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateContent();

    CatalogStore &m_store;
    CatalogWindowContext &m_context;
    LaunchOptions m_launchOptions;
    QPointer<SignInView> m_signIn;
    QPointer<CatalogSplitView> m_split;
    bool m_started = false;
};

} // namespace tobrin

#include "shell/CatalogRootView.h"

#include "book/SignInView.h"
#include "kit/StoreTasks.h"
#include "shell/CatalogLibraryHome.h"
#include "shell/CatalogSplitView.h"
#include "store/CatalogStore.h"

#include <QVBoxLayout>

namespace tobrin {

namespace {

// The command line's values win over what an older saved sign-in left.
QString prefilled(const QString &given, const QString &saved)
{
    return given.isEmpty() ? saved : given;
}

// Takes `widget` off the screen at once and deletes it once control is back in the event loop:
// a switch may be caused from inside one of its own handlers.
void retire(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

CatalogRootView::CatalogRootView(CatalogStore &store, LaunchOptions launchOptions, CatalogWindowContext &context,
                                 QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_context(context)
    , m_launchOptions(std::move(launchOptions))
{
    setObjectName(QStringLiteral("catalogRootView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&m_store, &CatalogStoreState::accountChanged, this, &CatalogRootView::updateContent);
    connect(&m_store, &CatalogStoreState::connectionStateChanged, this, &CatalogRootView::updateContent);
    updateContent();
}

CatalogRootView::~CatalogRootView() = default;

SignInView *CatalogRootView::signInView() const
{
    return m_signIn.data();
}

CatalogSplitView *CatalogRootView::splitView() const
{
    return m_split.data();
}

void CatalogRootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    startDetached(m_store.start());
}

void CatalogRootView::updateContent()
{
    if (m_store.canBrowseCatalog()) {
        if (m_split)
            return;
        retire(m_signIn);
        m_signIn = nullptr;
        m_split = new CatalogSplitView(m_store, m_context, this);
        layout()->addWidget(m_split);
        m_split->show();
        // The sign-in form held the keyboard focus; the sidebar takes it so that the arrow keys
        // work at once.
        m_split->sidebar().setFocus(Qt::OtherFocusReason);
        Q_EMIT contentChanged();
    } else {
        if (m_signIn)
            return;
        retire(m_split);
        m_split = nullptr;
        window()->setWindowTitle(QStringLiteral("Tobrin"));
        const VellacorLoginPrefill &saved = m_store.loginPrefill();
        m_signIn = new SignInView(m_store, prefilled(m_launchOptions.server, saved.host),
                                  prefilled(m_launchOptions.user, saved.username), this);
        layout()->addWidget(m_signIn);
        m_signIn->show();
        Q_EMIT contentChanged();
    }
}

} // namespace tobrin

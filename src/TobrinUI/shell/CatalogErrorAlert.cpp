#include "shell/CatalogErrorAlert.h"

#include "kit/CatalogWindowContext.h"
#include "kit/MessageBoxes.h"
#include "store/CatalogStore.h"

#include <QWidget>

namespace tobrin {

CatalogErrorAlert::CatalogErrorAlert(CatalogStore &store, CatalogWindowContext &context, QWidget *window)
    : QObject(window)
    , m_store(store)
    , m_context(context)
    , m_window(window)
{
    connect(&m_store, &CatalogStoreState::lastErrorChanged, this, &CatalogErrorAlert::follow);
    follow();
}

CatalogErrorAlert::~CatalogErrorAlert()
{
    // The catalogue went (signed out, or the window closes): its alert goes with it, and the
    // failure stays for whatever shows next.
    if (m_box)
        m_box->close();
}

void CatalogErrorAlert::follow()
{
    const std::optional<QString> &error = m_store.lastError();
    if (!error) {
        if (m_box)
            m_box->close();
        m_box = nullptr;
        return;
    }
    if (m_box) {
        m_box->setText(*error);
        return;
    }
    // The catalogue is leaving for the sign-in form, which says the failure itself.
    if (!m_store.canBrowseCatalog())
        return;
    MessageBoxRequest request;
    request.title = QStringLiteral("Catalog Error");
    request.text = *error;
    request.buttons = {{QStringLiteral("OK"), QMessageBox::RejectRole}};
    m_box = m_context.messageBoxes().open(m_window, std::move(request));
    connect(m_box, &PresentedMessageBox::finished, this, [this, box = m_box] {
        if (m_box != box)
            return;
        m_box = nullptr;
        m_store.setLastError(std::nullopt);
    });
}

} // namespace tobrin

#pragma once

#include "kit/MessageBoxes.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace tobrin {

class CatalogStore;
class CatalogWindowContext;

// The "Catalog Error" alert of the catalogue: shown, modal to its window, while the store holds
// a failure in lastError. A new failure replaces the text of the alert on screen; however the
// alert is dismissed, lastError is cleared. When lastError is cleared elsewhere, the alert goes.
// The alert is opened through the window's message boxes as they are when it opens.
class CatalogErrorAlert : public QObject {
    Q_OBJECT

public:
    CatalogErrorAlert(CatalogStore &store, CatalogWindowContext &context, QWidget *window);
    ~CatalogErrorAlert() override;

    // The alert on screen, if any.
    PresentedMessageBox *presented() const { return m_box.data(); }

private:
    void follow();

    CatalogStore &m_store;
    CatalogWindowContext &m_context;
    QWidget *m_window;
    QPointer<PresentedMessageBox> m_box;
};

} // namespace tobrin

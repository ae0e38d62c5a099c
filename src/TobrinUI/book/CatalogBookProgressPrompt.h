#pragma once

#include "kit/MessageBoxes.h"
#include "model/VellacorAccount.h"
#include "sync/ProgressCheckResult.h"

#include <QObject>
#include <QPointer>

#include <optional>

class QWidget;

namespace tobrin {

class CatalogStore;
class CatalogWindowContext;

// The book page's "Reading progress" question: a sheet over the page, modal to it, shown exactly while
// the store holds a remote-ahead result for the page's book. "Continue from Vellacor" (the
// default) starts the store's acceptance; "Keep this device" (Escape) keeps this device's
// position. The box follows the store alone: it comes back while the store still holds the
// result after an answer, and goes when the store clears or replaces it. When the position kept
// meets another device's newer one on its way out, the page says so, as a reader window does.
class CatalogBookProgressPrompt : public QObject {
    Q_OBJECT

public:
    CatalogBookProgressPrompt(CatalogStore &store, CatalogWindowContext &context, QWidget *host, qint64 bookID);
    ~CatalogBookProgressPrompt() override;

    void setBookID(qint64 bookID);
    bool isShowing() const { return m_box != nullptr; }

    // Whether the store's result asks this book's page.
    static bool presented(const CatalogStore &store, qint64 bookID);

private:
    void update();
    void answered(int button);
    void conflictMet(const VellacorAccount &account, qint64 bookID, const ProgressCheckOutcome &conflict);

    QPointer<CatalogStore> m_store;
    QPointer<CatalogWindowContext> m_context;
    QPointer<QWidget> m_host;
    qint64 m_bookID;
    QPointer<PresentedMessageBox> m_box;
    // The account under which this page's "Keep this device" was answered, until its send ends.
    std::optional<VellacorAccount> m_keptFor;
};

} // namespace tobrin

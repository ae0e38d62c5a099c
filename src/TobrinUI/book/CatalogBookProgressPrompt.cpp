/*
 * Turns the store's progress result into a question box over the page and carries the answer back
 * to the store. A change of result, a change of book and an answer lead to update(), which
 * compares the store with m_box and opens, rewords or closes the box. answered() passes the choice
 * on and remembers the account for a kept position, which conflictMet() later needs to recognise a
 * conflict as this page's own.
 */
#include "book/CatalogBookProgressPrompt.h"

#include "kit/CatalogWindowContext.h"
#include "kit/MessageBoxes.h"
#include "kit/ReaderWindowView.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QTimer>
#include <QWidget>

namespace tobrin {

namespace {

// Positions in the request's button list, compared with the number answered() receives: reordering
// the buttons means changing these too.
constexpr int kContinueButton = 0;
constexpr int kKeepButton = 1;

} // namespace

CatalogBookProgressPrompt::CatalogBookProgressPrompt(CatalogStore &store, CatalogWindowContext &context, QWidget *host,
                                                     qint64 bookID)
    : QObject(host)
    , m_store(&store)
    , m_context(&context)
    , m_host(host)
    , m_bookID(bookID)
{
    connect(&store, &CatalogStoreState::progressResultChanged, this, &CatalogBookProgressPrompt::update);
    connect(&store, &CatalogStore::progressConflictMet, this, &CatalogBookProgressPrompt::conflictMet);
    // Asked once the page has its place in a window, so that the box belongs to that window.
    QTimer::singleShot(0, this, &CatalogBookProgressPrompt::update);
}

CatalogBookProgressPrompt::~CatalogBookProgressPrompt()
{
    // Forgotten before closing, so whatever close() triggers already finds no box showing.
    if (PresentedMessageBox *box = m_box.data()) {
        m_box.clear();
        box->close();
    }
}

bool CatalogBookProgressPrompt::presented(const CatalogStore &store, qint64 bookID)
{
    const auto &result = store.progressResult();
    return result && result->bookID == bookID && result->outcome.asksChoice();
}

void CatalogBookProgressPrompt::setBookID(qint64 bookID)
{
    if (bookID == m_bookID)
        return;
    // The kept choice belonged to the previous book; left set, it would let a conflict of the new
    // book be announced without a choice made here.
    m_bookID = bookID;
    m_keptFor.reset();
    update();
}

void CatalogBookProgressPrompt::update()
{
    if (!m_store || !m_context)
        return;
    if (!presented(*m_store, m_bookID)) {
        if (PresentedMessageBox *box = m_box.data()) {
            m_box.clear();
            box->close();
        }
        return;
    }
    const ProgressCheckOutcome &outcome = m_store->progressResult()->outcome;
    const QString message = ReaderWindowView::progressQuestion(outcome);
    // An open box is reused, so repeated result signals never stack a second one.
    if (m_box) {
        if (m_box->text() != message)
            m_box->setText(message);
        return;
    }
    MessageBoxRequest request;
    request.title = QStringLiteral("Reading progress");
    request.text = message;
    request.icon = QMessageBox::Question;
    request.buttons = {{QStringLiteral("Continue from Vellacor"), QMessageBox::AcceptRole},
                       {QStringLiteral("Keep this device"), QMessageBox::RejectRole}};
    // The further position is the one offered.
    request.defaultButton = ReaderWindowView::keepsThisDeviceByDefault(outcome) ? kKeepButton : kContinueButton;
    request.escapeButton = kKeepButton;
    PresentedMessageBox *box = m_context->messageBoxes().openOver(m_host, std::move(request));
    m_box = box;
    connect(box, &PresentedMessageBox::finished, this, &CatalogBookProgressPrompt::answered);
}

void CatalogBookProgressPrompt::answered(int button)
{
    // Cleared first, so that the later update() opens a new box instead of rewording the answered
    // one.
    m_box.clear();
    if (m_store) {
        if (button == kContinueButton)
            startDetached(m_store->acceptRemoteProgress(m_bookID));
        else if (button == kKeepButton) {
            // Recorded before the store is told, so a conflict reported during that call already
            // finds it.
            m_keptFor = m_store->account();
            m_store->keepLocalProgress();
        }
    }
    // While the store still holds the result the question stands: it comes back.
    QTimer::singleShot(0, this, &CatalogBookProgressPrompt::update);
}

// The position kept went out and met another device's newer one: it waits for a choice again,
// which the page says once, where the choice was made.
void CatalogBookProgressPrompt::conflictMet(const VellacorAccount &account, qint64 bookID,
                                            const ProgressCheckOutcome &conflict)
{
    // With "Keep this device" answered for book 7 under one account, a conflict for book 8, or one
    // arriving after a switch of account, is ignored.
    if (!m_store || !m_keptFor || bookID != m_bookID || account != *m_keptFor || m_store->account() != account)
        return;
    m_keptFor.reset();
    m_store->setLastError(ReaderWindowView::conflictNotice(conflict));
}

} // namespace tobrin

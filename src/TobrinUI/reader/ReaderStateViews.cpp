/*
 * Provides what the reader shows around a book's pages: a view while it opens, a view when it
 * cannot be shown, and a question about reading progress. The two views are passive: their owner
 * sets texts and colours, and a retry goes back to it as a signal. The progress prompt is driven
 * by repeated update() calls, which compare the new result with the one last asked about and open,
 * replace or close the box. Its answers leave as signals too, and the owner acts on them.
 */
#include "reader/ReaderStateViews.h"

#include "kit/CatalogBusyIndicator.h"
#include "kit/CatalogTheme.h"
#include "kit/ReaderWindowView.h"
#include "kit/SheetQuestion.h"
#include "kit/SymbolIcons.h"
#include "reader/ReaderTheme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tobrin {

ReaderOpeningView::ReaderOpeningView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("readerOpening"));
    // A plain child widget does not paint its own background, so the Window colour set in
    // setDark() would not show without this.
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch(1);
    m_busy = new CatalogBusyIndicator(QStringLiteral("Opening"), this);
    m_busy->setObjectName(QStringLiteral("readerOpeningIndicator"));
    m_busy->setFixedWidth(160);
    layout->addWidget(m_busy, 0, Qt::AlignHCenter);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("readerOpeningText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(false);
    layout->addWidget(m_label, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // m_dark is false already, but the palette gets its colours from this call.
    setDark(false);
}

void ReaderOpeningView::setText(const QString &text)
{
    m_label->setText(text);
    m_label->setAccessibleName(text);
}

QString ReaderOpeningView::text() const
{
    return m_label->text();
}

void ReaderOpeningView::setDark(bool dark)
{
    m_dark = dark;
    QPalette colours = palette();
    colours.setColor(QPalette::Window,
                     ReaderPalette::color(dark ? QStringLiteral("#000000") : QStringLiteral("#f5f3ef")));
    // An alpha of 153 out of 255 is 60 percent, so the text blends with whichever page colour is
    // behind it.
    const QColor ink = dark ? QColor(255, 255, 255, 153) : QColor(0, 0, 0, 153); // secondary text
    colours.setColor(QPalette::WindowText, ink);
    setPalette(colours);
}

ReaderUnavailableView::ReaderUnavailableView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("readerUnavailable"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addStretch(1);
    m_symbol = new QLabel(this);
    m_symbol->setObjectName(QStringLiteral("readerUnavailableSymbol"));
    SymbolIcons::show(m_symbol, QStringLiteral("book.closed"), 48, &CatalogTheme::secondaryText);
    m_symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_symbol);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("readerUnavailableTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    QFont font = m_title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    m_title->setFont(font);
    layout->addWidget(m_title);
    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("readerUnavailableDescription"));
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_description);
    m_tryAgain = new QPushButton(tr("Try Again"), this);
    m_tryAgain->setObjectName(QStringLiteral("readerTryAgain"));
    m_tryAgain->setAccessibleName(tr("Try Again"));
    // Hidden explicitly, since a child is otherwise shown along with its parent. setTexts()
    // decides when it appears.
    m_tryAgain->hide();
    layout->addSpacing(4);
    layout->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    connect(m_tryAgain, &QPushButton::clicked, this, &ReaderUnavailableView::tryAgain);
    layout->addStretch(1);
}

void ReaderUnavailableView::setTexts(const QString &title, const QString &description, bool retryable)
{
    m_title->setText(title);
    m_title->setAccessibleName(title);
    m_description->setText(description);
    m_description->setAccessibleName(description);
    m_tryAgain->setVisible(retryable);
    // Takes effect here if the view is already on screen; if it is not, showEvent() makes the same
    // attempt later.
    focusTryAgain();
}

void ReaderUnavailableView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    focusTryAgain();
}

// Moves the focus only when the view is on screen and the button is not hidden within it, so a
// message without a retry leaves the focus where it was. The last test avoids setting the focus
// again on a button that has it.
void ReaderUnavailableView::focusTryAgain()
{
    if (isVisible() && m_tryAgain->isVisibleTo(this) && !m_tryAgain->hasFocus())
        m_tryAgain->setFocus(Qt::OtherFocusReason);
}

QString ReaderUnavailableView::title() const
{
    return m_title->text();
}

QString ReaderUnavailableView::description() const
{
    return m_description->text();
}

ReaderProgressAlert::ReaderProgressAlert(QWidget *host)
    : QObject(host)
    , m_host(host)
{
}

// The box is made with the host as its parent, so it would outlive this object if not deleted
// here. If the host has destroyed it first, the QPointer is null and the delete does nothing.
ReaderProgressAlert::~ReaderProgressAlert()
{
    delete m_box.data();
}

// The book's id is compared so that a result for another book does not raise the question in this
// host.
bool ReaderProgressAlert::wanted(const std::optional<ProgressCheckResult> &result, qint64 bookID)
{
    return result && result->bookID == bookID && result->outcome.asksChoice();
}

void ReaderProgressAlert::update(const std::optional<ProgressCheckResult> &result, qint64 bookID)
{
    if (!wanted(result, bookID)) {
        // Forgetting the result lets the same one ask again if it becomes wanted later.
        m_shown.reset();
        close();
        return;
    }
    // The same result asks once: after an answer the prompt stays closed until the result changes.
    if (m_shown == result)
        return;
    // A changed result gets a new box instead of new text in the old one, because the question and
    // the default button both depend on the outcome.
    close();
    m_shown = result;
    if (!m_host)
        return;
    auto *box = new SheetQuestion(m_host);
    box->setObjectName(QStringLiteral("readingProgressAlert"));
    // Shaped as the book page's question: the title names it, the text is the question alone.
    box->setTitle(QStringLiteral("Reading progress"));
    box->setText(ReaderWindowView::progressQuestion(result->outcome));
    QPushButton *remote = box->addButton(QStringLiteral("Continue from Vellacor"), QDialogButtonBox::AcceptRole);
    remote->setObjectName(QStringLiteral("continueFromVellacor"));
    QPushButton *local = box->addButton(QStringLiteral("Keep this device"), QDialogButtonBox::RejectRole);
    local->setObjectName(QStringLiteral("keepThisDevice"));
    box->setEscapeButton(local);
    // The further position is the one offered.
    box->setDefaultButton(ReaderWindowView::keepsThisDeviceByDefault(result->outcome) ? local : remote);
    // The two buttons are told apart by pointer, not by text or role. With this object as the
    // context, the connection ends when it is destroyed.
    connect(box, &SheetQuestion::clicked, this, [this, remote, local](QPushButton *button) {
        if (button == remote)
            emit continueFromRemote();
        else if (button == local)
            emit keepThisDevice();
    });
    m_box = box;
    box->open();
}

void ReaderProgressAlert::close()
{
    if (SheetQuestion *box = m_box.data()) {
        // Cleared before the box is closed, so a nested call during closing finds nothing left to
        // close.
        m_box.clear();
        box->close();
    }
}

} // namespace tobrin

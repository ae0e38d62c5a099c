/*
 * Keeps a line of text with a button that hides it, hidden until showMessage() gets a non-empty
 * text. A click records the shown text, and showMessage() compares new texts with that record.
 */
#include "reader/ReaderMessageBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace tobrin {

ReaderMessageBar::ReaderMessageBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("readerErrorBar"));
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 6, 6);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("readerErrorText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    layout->addWidget(m_label, 1);
    m_dismiss = new QToolButton(this);
    m_dismiss->setObjectName(QStringLiteral("readerErrorDismiss"));
    m_dismiss->setText(QStringLiteral("Dismiss"));
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    layout->addWidget(m_dismiss);
    hide();
    connect(m_dismiss, &QToolButton::clicked, this, [this] {
        m_dismissed = m_label->text();
        hide();
    });
}

void ReaderMessageBar::showMessage(const std::optional<QString> &message)
{
    if (!message || message->isEmpty()) {
        m_dismissed.reset();
        hide();
        return;
    }
    // Showing another message does not clear the record: after A is dismissed, B shows, but A
    // stays hidden if it follows, until an empty or missing message resets it.
    if (message == m_dismissed) {
        hide();
        return;
    }
    m_label->setText(*message);
    setVisible(true);
}

} // namespace tobrin

/*
 * Lays out a wrapping message beside a retry button and shows or hides both together through
 * setFailure(). A click only emits tryAgain(); the line stays as it is until setFailure() is
 * called again.
 */
#include "kit/CatalogFailureLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tobrin {

CatalogFailureLine::CatalogFailureLine(const QString &name, const QString &tryAgainName, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(name);
    m_message = new QLabel(this);
    m_message->setObjectName(name + QStringLiteral("Message"));
    // The server's words, never markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setForegroundRole(QPalette::PlaceholderText);
    m_tryAgain = new QPushButton(QStringLiteral("Try Again"), this);
    m_tryAgain->setObjectName(tryAgainName);
    m_tryAgain->setAccessibleName(QStringLiteral("Try Again"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The message takes all the spare width, and the button keeps its own size.
    layout->addWidget(m_message, 1);
    layout->addWidget(m_tryAgain, 0, Qt::AlignVCenter);
    connect(m_tryAgain, &QPushButton::clicked, this, &CatalogFailureLine::tryAgain);
    // Starts hidden, with an empty message.
    setFailure(std::nullopt);
}

void CatalogFailureLine::setFailure(const std::optional<QString> &message)
{
    m_message->setText(message.value_or(QString()));
    m_message->setAccessibleName(message.value_or(QString()));
    // Visibility follows the presence of a message, not its length: an empty string still shows
    // the line with its button.
    setVisible(message.has_value());
}

QString CatalogFailureLine::message() const
{
    return m_message->text();
}

} // namespace tobrin

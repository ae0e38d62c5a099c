#include "reader/ReaderMessageBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace tobrin {

ReaderMessageBar::ReaderMessageBar(QWidget *area)
    : QWidget(area->parentWidget())
    , m_area(area)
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
    area->installEventFilter(this);
    installEventFilter(this);
}

void ReaderMessageBar::showMessage(const std::optional<QString> &message)
{
    if (!message || message->isEmpty()) {
        m_dismissed.reset();
        hide();
        return;
    }
    if (message == m_dismissed) {
        hide();
        return;
    }
    m_label->setText(*message);
    setVisible(true);
}

bool ReaderMessageBar::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((watched == m_area && (type == QEvent::Resize || type == QEvent::Move)) ||
        (watched == this && (type == QEvent::Show || type == QEvent::LayoutRequest)))
        place();
    return QWidget::eventFilter(watched, event);
}

void ReaderMessageBar::place()
{
    const int width = m_area->width();
    const int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    setGeometry(m_area->x(), m_area->y(), width, height);
    raise();
}

} // namespace tobrin

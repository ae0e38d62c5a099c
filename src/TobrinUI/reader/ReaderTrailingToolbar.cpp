/*
 * Lays the reader's buttons out in one row and fades the row as a whole through a single opacity
 * effect. One animation drives that effect: setShown() stops it and aims it anew, and opacity()
 * reads the value it has reached. Buttons made from actions and widgets added directly share the
 * same layout, in the order they come.
 */
#include "ReaderTrailingToolbar.h"

#include <QAction>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QToolButton>

namespace tobrin {

ReaderTrailingToolbar::ReaderTrailingToolbar(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
    , m_effect(new QGraphicsOpacityEffect(this))
    , m_fade(new QPropertyAnimation(m_effect, "opacity", this))
{
    setObjectName(QStringLiteral("readerTrailingToolbar"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    m_effect->setOpacity(1.0);
    setGraphicsEffect(m_effect);
    m_fade->setDuration(fadeMs);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
}

QToolButton *ReaderTrailingToolbar::addAction(QAction *action)
{
    auto *button = new QToolButton(this);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // An action without an object name leaves the button unnamed instead of calling it just
    // "Button"; "zoomIn" gives "zoomInButton".
    button->setObjectName(action->objectName().isEmpty() ? QString() : action->objectName() + QStringLiteral("Button"));
    // The action's text carries "&" mnemonics; the name read out is the plain text.
    button->setAccessibleName(action->iconText());
    m_layout->addWidget(button);
    return button;
}

void ReaderTrailingToolbar::addWidget(QWidget *widget)
{
    m_layout->addWidget(widget);
}

void ReaderTrailingToolbar::setShown(bool shown, bool animated)
{
    m_shown = shown;
    // Takes effect before the fade ends, so a group still fading out no longer answers clicks.
    setEnabled(shown);
    const double target = shown ? 1.0 : 0.0;
    // A fade left running would overwrite the opacity set directly below.
    m_fade->stop();
    if (!animated || !isVisible()) {
        m_effect->setOpacity(target);
        return;
    }
    // Starts from the present opacity, so a reversed fade doesn't jump: hidden at 0.4 on the way
    // in, it runs from 0.4 to 0.
    m_fade->setStartValue(m_effect->opacity());
    m_fade->setEndValue(target);
    m_fade->start();
}

double ReaderTrailingToolbar::opacity() const
{
    return m_effect->opacity();
}

} // namespace tobrin

/*
 * Watches the events of the application's widgets and steps in for Return, navigation keys and
 * polishing. install() handles the windows that already exist; later ones come through their
 * Polish event. A key press first passes the item view rule, which only marks the window, then the
 * Return rule, whose result decides whether the widget still gets the key. The filter keeps no
 * state of its own: its marks are attributes on the widgets.
 */
#include "shell/ApplicationEventRules.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

namespace tobrin {

namespace {

bool isReturn(const QKeyEvent *key)
{
    // Enter on the numeric keypad carries KeypadModifier, so that flag is masked out; with Shift,
    // Ctrl or Alt held the key does not count.
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool isNavigation(const QKeyEvent *key)
{
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

// The default push button of the form around `widget`: the nearest enclosing widget (up to its
// window) that holds a shown default button. None outside forms.
QPushButton *formDefaultAround(QWidget *widget)
{
    // findChildren() searches the whole subtree, so each step outward covers more of the form and
    // the innermost default wins. The walk ends at the window, so a dialog's button never reaches
    // a default in the window behind it.
    for (QWidget *around = widget->parentWidget(); around; around = around->parentWidget()) {
        const QList<QPushButton *> buttons = around->findChildren<QPushButton *>();
        for (QPushButton *button : buttons) {
            if (button->isDefault() && button->isVisible())
                return button;
        }
        if (around->isWindow())
            break;
    }
    return nullptr;
}

// A menu, popup or dialog of a window.
bool belongsToWindow(const QWidget *widget)
{
    return widget->isWindow() && widget->parentWidget() &&
        (qobject_cast<const QMenu *>(widget) || qobject_cast<const QDialog *>(widget) ||
         widget->windowType() == Qt::Popup);
}

} // namespace

ApplicationEventRules::ApplicationEventRules(QObject *application)
    : QObject(application)
{
}

void ApplicationEventRules::install()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || application->findChild<ApplicationEventRules *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    application->installEventFilter(new ApplicationEventRules(application));
    // The menus and dialogs made (and polished) before.
    for (QWidget *widget : QApplication::allWidgets())
        takeWindowPalette(widget);
}

bool ApplicationEventRules::eventFilter(QObject *watched, QEvent *event)
{
    // Objects such as QWindow get key events too; this check makes the cast below valid.
    if (!watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::Polish:
        takeWindowPalette(widget);
        return false;
    case QEvent::KeyPress:
        markKeyboardNavigation(widget, static_cast<QKeyEvent *>(event));
        return followReturn(widget, static_cast<QKeyEvent *>(event));
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        return followReturn(widget, static_cast<QKeyEvent *>(event));
    default:
        return false;
    }
}

bool ApplicationEventRules::followReturn(QWidget *focused, QKeyEvent *key)
{
    auto *button = qobject_cast<QAbstractButton *>(focused);
    if (!button || qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button) || !isReturn(key) ||
        !button->hasFocus())
        return false;
    QPushButton *formDefault = formDefaultAround(button);
    if (!formDefault && !button->isEnabled())
        return false;
    // An accepted override makes Qt deliver the key as an ordinary KeyPress, which comes back
    // through this filter.
    if (key->type() == QEvent::ShortcutOverride) {
        // The focused button, not a window-wide Return shortcut, takes the key.
        key->accept();
        return true;
    }
    if (formDefault) {
        // The key is consumed even when nothing is clicked, so holding Return down runs the
        // default once.
        if (key->type() == QEvent::KeyPress && !key->isAutoRepeat() && formDefault->isEnabled())
            formDefault->click();
        return true;
    }
    // Press and release are translated separately, so the button goes down on one and clicks on
    // the other. The Space passes this filter again but fails isReturn(), so there is no
    // recursion.
    QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    QCoreApplication::sendEvent(button, &space);
    return true;
}

void ApplicationEventRules::markKeyboardNavigation(QWidget *view, const QKeyEvent *key)
{
    auto *items = qobject_cast<QAbstractItemView *>(view);
    if (!items || !isNavigation(key) || items->window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    items->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    items->viewport()->update();
}

void ApplicationEventRules::takeWindowPalette(QWidget *widget)
{
    // The attribute also marks a widget already handled, so a repeated Polish changes nothing.
    if (!belongsToWindow(widget) || widget->testAttribute(Qt::WA_WindowPropagation))
        return;
    widget->setAttribute(Qt::WA_WindowPropagation);
    // Resolved again, now from its window; a palette of its own stays.
    if (!widget->testAttribute(Qt::WA_SetPalette))
        widget->setPalette(QPalette());
}

} // namespace tobrin

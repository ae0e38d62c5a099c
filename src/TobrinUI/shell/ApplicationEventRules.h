#pragma once

#include <QObject>

class QKeyEvent;
class QWidget;

namespace tobrin {

// The application's rules for keys and for the palettes of its secondary windows, in one place,
// for every window (an event filter on the application, installed once):
//
// - Return and Enter on a focused button. Inside a form, a widget that holds a default push
//   button (the sign-in form's Sign In), Return runs that default action while it is enabled and
//   does nothing while it is not, whichever of the form's buttons has the focus: Return never
//   signs out because "Use a Different Account" had the focus. Outside forms Return presses the
//   focused button, as Space does (a check box or radio button is left to Space alone). The key
//   is taken before any window-wide Return shortcut.
// - The arrow keys, Home, End and the page keys in an item view count as moving the focus by
//   keyboard, so that the view's current item shows the focus ring.
// - Menus, popups and dialogs that belong to a window take that window's palette, so that they
//   are dark in a dark window and light in a light one (a palette of their own stays).
//
// The widget style only draws; it changes no behaviour, so a view shown under another style
// keeps these rules.
class ApplicationEventRules : public QObject {
    Q_OBJECT

public:
    // Installs the rules on the application, unless they already are; the application owns them.
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ApplicationEventRules(QObject *application);

    static bool followReturn(QWidget *focused, QKeyEvent *key);
    static void markKeyboardNavigation(QWidget *view, const QKeyEvent *key);
    static void takeWindowPalette(QWidget *widget);
};

} // namespace tobrin

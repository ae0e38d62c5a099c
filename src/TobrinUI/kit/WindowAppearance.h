#pragma once

#include "store/DisplayPreferenceTypes.h"

#include <QObject>
#include <QPalette>

class QWidget;

namespace tobrin {

class DisplayPreferences;

// Applies the user's appearance choice to one window: light and dark give the window a fixed
// light or dark palette; system gives it the platform's palette, with only its secondary text
// (the placeholder colour) made readable where the platform's is too faint. Follows the
// preference, and the platform's palette, as they change. Only the windows that are given one
// follow it.
class WindowAppearance : public QObject {
    Q_OBJECT

public:
    WindowAppearance(DisplayPreferences &preferences, QWidget *window);

    static void apply(QWidget *window, CatalogAppearance appearance);
    static QPalette lightPalette();
    static QPalette darkPalette();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    DisplayPreferences &m_preferences;
    QWidget *m_window;
};

} // namespace tobrin

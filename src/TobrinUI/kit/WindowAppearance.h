#pragma once

#include "store/DisplayPreferenceTypes.h"

#include <QObject>
#include <QPalette>

class QWidget;

namespace tobrin {

class DisplayPreferences;

// Applies the user's appearance choice to one window: light and dark give the window a fixed
// light or dark palette; system gives it none, so the platform's palette applies. Follows the
// preference as it changes. Only the windows that are given one follow it.
class WindowAppearance : public QObject {
    Q_OBJECT

public:
    WindowAppearance(DisplayPreferences &preferences, QWidget *window);

    static void apply(QWidget *window, CatalogAppearance appearance);
    static QPalette lightPalette();
    static QPalette darkPalette();

private:
    DisplayPreferences &m_preferences;
    QWidget *m_window;
};

} // namespace tobrin

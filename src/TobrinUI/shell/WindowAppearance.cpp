/*
 * Keeps one window's palette in step with the appearance preference, applying it once at
 * construction and again at each change signal. The object is a child of the window and goes with
 * it. Choosing the palette uses only the arguments passed in, and the light and dark palettes are
 * built afresh each time. The window must not be null, since the constructor already sets its
 * palette.
 */
#include "shell/WindowAppearance.h"

#include "store/DisplayPreferences.h"

#include <QWidget>

namespace tobrin {

WindowAppearance::WindowAppearance(DisplayPreferences &preferences, QWidget *window)
    : QObject(window)
    , m_preferences(preferences)
    , m_window(window)
{
    // With this object as context the connection ends when it is destroyed, so the lambda cannot
    // run on a dead one.
    connect(&m_preferences, &DisplayPreferences::appearanceChanged, this,
            [this] { apply(m_window, m_preferences.appearance()); });
    // The connection delivers only later changes, so the present choice is applied here.
    apply(m_window, m_preferences.appearance());
}

void WindowAppearance::apply(QWidget *window, CatalogAppearance appearance)
{
    switch (appearance) {
    case CatalogAppearance::system:
        // A palette that sets nothing: the window inherits the application's again.
        window->setPalette(QPalette());
        break;
    case CatalogAppearance::light:
        // Child widgets that are not windows and set no palette of their own inherit these
        // colours, so the window's contents follow.
        window->setPalette(lightPalette());
        break;
    case CatalogAppearance::dark:
        window->setPalette(darkPalette());
        break;
    }
}

QPalette WindowAppearance::lightPalette()
{
    QPalette palette(QColor(0x00, 0x00, 0x00), QColor(0xef, 0xef, 0xef));
    palette.setColor(QPalette::Base, Qt::white);
    // A small step from Base keeps alternate rows apart: 0xff to 0xf7 is 8.
    palette.setColor(QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf7));
    palette.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x00, 0x00, 0xff));
    // The fourth value is alpha: 0x80 is 128 of 255, so about half of the background shows
    // through.
    palette.setColor(QPalette::PlaceholderText, QColor(0x00, 0x00, 0x00, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0xbe, 0xbe, 0xbe));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0xbe, 0xbe, 0xbe));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xbe, 0xbe, 0xbe));
    return palette;
}

QPalette WindowAppearance::darkPalette()
{
    QPalette palette(QColor(0xe6, 0xe6, 0xe6), QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    // The step from Base is 8 here too, but upwards: 0x1e to 0x26.
    palette.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    palette.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::ToolTipText, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x6a, 0xb0, 0xff));
    palette.setColor(QPalette::PlaceholderText, QColor(0xe6, 0xe6, 0xe6, 0x80));
    // Setting a colour without a group covers every group, so the disabled greys must come after
    // the general Text colour or be overwritten by it.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7f, 0x7f, 0x7f));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x7f, 0x7f, 0x7f));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x7f, 0x7f, 0x7f));
    return palette;
}

} // namespace tobrin

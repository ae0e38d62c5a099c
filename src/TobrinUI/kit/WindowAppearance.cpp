/*
 * Gives one window its palette and keeps it current. The palette is set once on construction, then
 * again when the preference signals a change or, under the system setting, when the event filter
 * sees the application's palette change. Each path ends in apply(), which builds the palette anew
 * from the setting passed in and remembers nothing between calls. The light and dark palettes are
 * short colour tables that one helper spreads over the palette's roles and groups.
 */
#include "kit/WindowAppearance.h"

#include "kit/CatalogTheme.h"
#include "store/DisplayPreferences.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace tobrin {

// The window is also the parent, so this object goes with it. The preferences are held by
// reference and must outlive both.
WindowAppearance::WindowAppearance(DisplayPreferences &preferences, QWidget *window)
    : QObject(window)
    , m_preferences(preferences)
    , m_window(window)
{
    connect(&m_preferences, &DisplayPreferences::appearanceChanged, this,
            [this] { apply(m_window, m_preferences.appearance()); });
    m_window->installEventFilter(this);
    apply(m_window, m_preferences.appearance());
}

// Under light or dark the window's colours are fixed, so the event changes nothing here. Setting
// the palette in apply() sends the window a PaletteChange, not an ApplicationPaletteChange, so the
// filter does not set itself off again.
bool WindowAppearance::eventFilter(QObject *watched, QEvent *event)
{
    // The platform's palette changed: the readable secondary text is worked out from it again.
    if (watched == m_window && event->type() == QEvent::ApplicationPaletteChange &&
        m_preferences.appearance() == CatalogAppearance::system)
        apply(m_window, CatalogAppearance::system);
    return QObject::eventFilter(watched, event);
}

void WindowAppearance::apply(QWidget *window, CatalogAppearance appearance)
{
    switch (appearance) {
    case CatalogAppearance::system: {
        // The application's palette, but for one role: a palette that sets nothing else lets
        // the window inherit the rest.
        QPalette own;
        // Starts from the application's palette, not the window's own, which may still hold the
        // colour set by an earlier call or a whole light or dark palette.
        const QColor secondary = CatalogTheme::secondaryText(QApplication::palette(window));
        own.setColor(QPalette::Active, QPalette::PlaceholderText, secondary);
        own.setColor(QPalette::Inactive, QPalette::PlaceholderText, secondary);
        // Replaces what the window had set before, so after a switch from dark the other roles are
        // inherited again.
        window->setPalette(own);
        break;
    }
    case CatalogAppearance::light:
        window->setPalette(lightPalette());
        break;
    case CatalogAppearance::dark:
        window->setPalette(darkPalette());
        break;
    }
}

namespace {

// The initialisers below name these fields and must keep this order; a field left out would be an
// invalid colour.
struct PaletteColours {
    QColor window, windowText, base, alternateBase, text, button, buttonText, placeholder, highlight, link, toolTipBase,
        toolTipText, disabledText, disabledButton;
};

// Every role is given: a role left out would come from the platform's palette, which may be of
// the other appearance.
QPalette paletteOf(const PaletteColours &c)
{
    QPalette palette;
    // Without a group, setColor() fills active, inactive and disabled alike, so the disabled
    // colours have to be set after these calls or they would be overwritten.
    const auto all = [&palette](QPalette::ColorRole role, const QColor &color) { palette.setColor(role, color); };
    all(QPalette::Window, c.window);
    all(QPalette::WindowText, c.windowText);
    all(QPalette::Base, c.base);
    all(QPalette::AlternateBase, c.alternateBase);
    all(QPalette::Text, c.text);
    all(QPalette::Button, c.button);
    all(QPalette::ButtonText, c.buttonText);
    all(QPalette::BrightText, Qt::white);
    // The bevel shades follow from the button colour: the dark palette's grey of 58 gives about 87
    // here and about 39 for Dark, while the light palette's 244 is capped at white here.
    all(QPalette::Light, c.button.lighter(150));
    all(QPalette::Midlight, c.button.lighter(125));
    all(QPalette::Mid, c.button.darker(130));
    all(QPalette::Dark, c.button.darker(150));
    all(QPalette::Shadow, Qt::black);
    all(QPalette::Highlight, c.highlight);
    all(QPalette::HighlightedText, Qt::white);
    all(QPalette::Link, c.link);
    all(QPalette::LinkVisited, c.link);
    all(QPalette::ToolTipBase, c.toolTipBase);
    all(QPalette::ToolTipText, c.toolTipText);
    all(QPalette::PlaceholderText, c.placeholder);
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        palette.setColor(QPalette::Disabled, role, c.disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Button, c.disabledButton);
    // A selection in a disabled widget loses the blue and becomes a grey slightly darker than the
    // disabled button, about 193 against 232 in the light palette.
    palette.setColor(QPalette::Disabled, QPalette::Highlight, c.disabledButton.darker(120));
    return palette;
}

} // namespace

QPalette WindowAppearance::lightPalette()
{
    return paletteOf({
        .window = QColor(0xef, 0xef, 0xef),
        .windowText = QColor(0x1c, 0x1c, 0x1c),
        .base = Qt::white,
        .alternateBase = QColor(0xf7, 0xf7, 0xf7),
        .text = QColor(0x1c, 0x1c, 0x1c),
        .button = QColor(0xf4, 0xf4, 0xf4),
        .buttonText = QColor(0x1c, 0x1c, 0x1c),
        .placeholder = QColor(0x5c, 0x5c, 0x5c),
        // Deep enough that white text stays readable on the lighter face a checked button is
        // drawn with.
        .highlight = QColor(0x1a, 0x5c, 0x9e),
        .link = QColor(0x00, 0x55, 0xb8),
        .toolTipBase = QColor(0xff, 0xff, 0xdc),
        .toolTipText = Qt::black,
        .disabledText = QColor(0xa8, 0xa8, 0xa8),
        .disabledButton = QColor(0xe8, 0xe8, 0xe8),
    });
}

// Highlighted text is white in both palettes, so the highlight has to stay deep here too.
QPalette WindowAppearance::darkPalette()
{
    return paletteOf({
        .window = QColor(0x2b, 0x2b, 0x2b),
        .windowText = QColor(0xe6, 0xe6, 0xe6),
        .base = QColor(0x1e, 0x1e, 0x1e),
        .alternateBase = QColor(0x26, 0x26, 0x26),
        .text = QColor(0xe6, 0xe6, 0xe6),
        .button = QColor(0x3a, 0x3a, 0x3a),
        .buttonText = QColor(0xe6, 0xe6, 0xe6),
        .placeholder = QColor(0xa8, 0xa8, 0xa8),
        .highlight = QColor(0x1a, 0x5c, 0x9e),
        .link = QColor(0x6a, 0xb0, 0xff),
        .toolTipBase = QColor(0x35, 0x35, 0x35),
        .toolTipText = QColor(0xe6, 0xe6, 0xe6),
        .disabledText = QColor(0x6e, 0x6e, 0x6e),
        .disabledButton = QColor(0x2e, 0x2e, 0x2e),
    });
}

} // namespace tobrin

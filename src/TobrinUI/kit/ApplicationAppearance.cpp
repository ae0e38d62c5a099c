#include "kit/ApplicationAppearance.h"

#include "kit/CatalogTheme.h"
#include "store/DisplayPreferences.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <utility>

namespace tobrin {

namespace {

ApplicationAppearance *theInstance = nullptr;

} // namespace

ApplicationAppearance::ApplicationAppearance(QObject *application)
    : QObject(application)
    , m_platform(QApplication::palette())
{
    application->installEventFilter(this);
}

ApplicationAppearance &ApplicationAppearance::follow(DisplayPreferences &preferences)
{
    if (!theInstance)
        theInstance = new ApplicationAppearance(QCoreApplication::instance());
    theInstance->setPreferences(preferences);
    return *theInstance;
}

ApplicationAppearance *ApplicationAppearance::instance()
{
    return theInstance;
}

void ApplicationAppearance::setPreferences(DisplayPreferences &preferences)
{
    if (m_preferences == &preferences)
        return;
    if (m_preferences)
        disconnect(m_preferences, nullptr, this, nullptr);
    m_preferences = &preferences;
    connect(&preferences, &DisplayPreferences::appearanceChanged, this, &ApplicationAppearance::apply);
    connect(&preferences, &QObject::destroyed, this, [this, gone = &preferences] {
        if (m_preferences && m_preferences != gone)
            return;
        // Nobody chooses any more: the platform's palette as it was given, and no owner.
        theInstance = nullptr;
        setApplicationPalette(m_platform);
        deleteLater();
    });
    apply();
}

QPalette ApplicationAppearance::paletteFor(CatalogAppearance choice, const QPalette &platform)
{
    switch (choice) {
    case CatalogAppearance::light:
        return lightPalette();
    case CatalogAppearance::dark:
        return darkPalette();
    case CatalogAppearance::system:
        break;
    }
    QPalette palette = platform;
    const QColor secondary = CatalogTheme::secondaryText(platform);
    palette.setColor(QPalette::Active, QPalette::PlaceholderText, secondary);
    palette.setColor(QPalette::Inactive, QPalette::PlaceholderText, secondary);
    return palette;
}

void ApplicationAppearance::apply()
{
    const CatalogAppearance choice = m_preferences ? m_preferences->appearance() : CatalogAppearance::system;
    setApplicationPalette(paletteFor(choice, m_platform));
}

void ApplicationAppearance::setApplicationPalette(const QPalette &palette)
{
    m_setting = true;
    QApplication::setPalette(palette);
    m_set = QApplication::palette();
    // The palette is the platform's as the choice shapes it: a platform theme that would keep
    // its colours from an application that set a palette of its own (qt6ct does, from its start
    // on) goes on giving them.
    QCoreApplication::setAttribute(Qt::AA_SetPalette, false);
    m_setting = false;
}

void ApplicationAppearance::readPlatformPalette()
{
    // An application palette that sets nothing is the platform's, as the platform now gives it.
    m_setting = true;
    QApplication::setPalette(QPalette());
    m_platform = QApplication::palette();
    m_setting = false;
}

void ApplicationAppearance::keepPalette(QWidget *widget, const QPalette &palette)
{
    if (theInstance) {
        if (!theInstance->m_kept.contains(widget))
            connect(widget, &QObject::destroyed, theInstance,
                    [owner = theInstance, widget] { owner->m_kept.remove(widget); });
        theInstance->m_kept.insert(widget, {widget, palette});
    }
    widget->setPalette(palette);
}

void ApplicationAppearance::releasePalette(QWidget *widget)
{
    if (theInstance && theInstance->m_kept.remove(widget))
        disconnect(widget, &QObject::destroyed, theInstance, nullptr);
}

void ApplicationAppearance::noteOwnPalette(QWidget *widget)
{
    if (m_noted.contains(widget))
        return;
    m_noted.insert(widget);
    m_ownPalettes.push_back(
        {widget, widget->testAttribute(Qt::WA_SetPalette) ? std::optional<QPalette>(widget->palette()) : std::nullopt});
}

void ApplicationAppearance::afterThemeChange()
{
    m_themeRoundPosted = false;
    m_noted.clear();
    // First the application's palette: taking the platform's and then the chosen one also drops
    // the palettes the platform gave to classes of widgets (labels, buttons) meanwhile, which
    // would otherwise be what the widgets below resolve against.
    readPlatformPalette();
    apply();
    // Then the widgets' own palettes as they were (a widget's palette keeps only the roles set
    // on it); the rest of their colours comes from the application's palette again.
    for (const OwnPalette &own : std::exchange(m_ownPalettes, {})) {
        if (own.widget && !m_kept.contains(own.widget))
            own.widget->setPalette(own.palette.value_or(QPalette()));
    }
    // A kept palette as it was last given, whenever in the round that was.
    for (const OwnPalette &kept : std::as_const(m_kept)) {
        if (kept.widget)
            kept.widget->setPalette(*kept.palette);
    }
}

bool ApplicationAppearance::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
        // Another palette than the one set here: the platform's, which it set itself.
        if (watched == QCoreApplication::instance() && !m_setting && QApplication::palette() != m_set) {
            m_platform = QApplication::palette();
            apply();
        }
        break;
    case QEvent::ThemeChange:
        if (m_setting)
            break;
        if (watched->isWidgetType())
            noteOwnPalette(static_cast<QWidget *>(watched));
        // Sent to every window (or widget) in turn: the round is over on the next turn of the
        // event loop.
        if (!m_themeRoundPosted) {
            m_themeRoundPosted = true;
            QMetaObject::invokeMethod(this, &ApplicationAppearance::afterThemeChange, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

namespace {

struct PaletteColours {
    QColor window, windowText, base, alternateBase, text, button, buttonText, placeholder, highlight, link, toolTipBase,
        toolTipText, disabledText, disabledButton;
};

// Every role is given: a role left out would come from the platform's palette, which may be of
// the other appearance.
QPalette paletteOf(const PaletteColours &c)
{
    QPalette palette;
    const auto all = [&palette](QPalette::ColorRole role, const QColor &color) { palette.setColor(role, color); };
    all(QPalette::Window, c.window);
    all(QPalette::WindowText, c.windowText);
    all(QPalette::Base, c.base);
    all(QPalette::AlternateBase, c.alternateBase);
    all(QPalette::Text, c.text);
    all(QPalette::Button, c.button);
    all(QPalette::ButtonText, c.buttonText);
    all(QPalette::BrightText, Qt::white);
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
    palette.setColor(QPalette::Disabled, QPalette::Highlight, c.disabledButton.darker(120));
    return palette;
}

} // namespace

QPalette ApplicationAppearance::lightPalette()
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

QPalette ApplicationAppearance::darkPalette()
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

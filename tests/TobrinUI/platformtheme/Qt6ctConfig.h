#pragma once

// The qt6ct platform theme as a desktop user sets it up: a configuration folder of its own
// (under XDG_CONFIG_HOME) whose qt6ct.conf names one of two colour schemes, a light and a dark
// one, written beside it. qt6ct watches that folder and applies a changed scheme while the
// application runs.

#include <QColor>
#include <QDir>
#include <QSaveFile>
#include <QString>
#include <QStringList>

namespace tobrin::test::qt6ct {

// The schemes' colours in qt6ct's order of palette roles (window text, button, light, midlight,
// dark, mid, text, bright text, button text, base, window, shadow, highlight, highlighted text,
// link, link visited, alternate base, no role, tooltip base, tooltip text, placeholder text), as
// the schemes qt6ct ships give them: the placeholder colour is see-through.
inline QString schemeColours(bool dark)
{
    return dark ? QStringLiteral("#ffffffff, #ff424245, #ff979797, #ff5e5c5b, #ff302f2e, #ff4a4947, #ffffffff, "
                                 "#ffffffff, #ffffffff, #ff3d3d3d, #ff222020, #ffe7e4e0, #ff12608a, #fff9f9f9, "
                                 "#ff0986d3, #ffa70b06, #ff5c5b5a, #ffffffff, #ff3f3f36, #ffffffff, #80ffffff")
                : QStringLiteral("#ff000000, #ffdcdcdc, #ffdcdcdc, #ff5e5c5b, #ff646464, #ffe1e1e1, #ff000000, "
                                 "#ff0a0a0a, #ff0a0a0a, #ffc8c8c8, #ffffffff, #ffe7e4e0, #ff0986d3, #ff0a0a0a, "
                                 "#ff0986d3, #ffa70b06, #ff5c5b5a, #ffffffff, #ff646464, #ff050505, #80000000");
}

// The window colour of a scheme.
inline QColor schemeWindow(bool dark)
{
    return QColor(schemeColours(dark).split(QStringLiteral(", ")).at(10));
}

inline QString folder()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/qt6ct");
}

inline bool writeWhole(const QString &path, const QByteArray &bytes)
{
    // Replaced in one step (a new file renamed over the old one), as an editor saves it: the
    // folder changes, which is what qt6ct watches.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// Writes both schemes and a configuration that names the dark or the light one.
inline bool useScheme(bool dark)
{
    const QString base = folder();
    if (!QDir().mkpath(base + QStringLiteral("/colors")))
        return false;
    for (const bool each : {false, true}) {
        const QString colours = schemeColours(each);
        const QString scheme =
            QStringLiteral("[ColorScheme]\nactive_colors=%1\ndisabled_colors=%1\ninactive_colors=%1\n").arg(colours);
        const QString path = base + (each ? QStringLiteral("/colors/dark.conf") : QStringLiteral("/colors/light.conf"));
        if (!QFile::exists(path) && !writeWhole(path, scheme.toUtf8()))
            return false;
    }
    const QString config =
        QStringLiteral("[Appearance]\ncustom_palette=true\ncolor_scheme_path=%1\nstyle=Fusion\n"
                       "standard_dialogs=default\n")
            .arg(base + (dark ? QStringLiteral("/colors/dark.conf") : QStringLiteral("/colors/light.conf")));
    return writeWhole(base + QStringLiteral("/qt6ct.conf"), config.toUtf8());
}

} // namespace tobrin::test::qt6ct

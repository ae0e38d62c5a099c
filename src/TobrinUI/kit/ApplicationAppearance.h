#pragma once

#include "store/DisplayPreferenceTypes.h"

#include <QHash>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QSet>

#include <optional>
#include <vector>

class QWidget;

namespace tobrin {

class DisplayPreferences;

// The one owner of the application's palette. It is decided here alone, from the user's
// appearance choice and the platform's current palette, and set on the application whenever
// either changes, in whatever order: light and dark give a fixed light or dark palette, whatever
// the platform shows; system gives the platform's palette, with only its secondary text (the
// placeholder colour) made readable where the platform's is too faint. Windows, screens and
// their bands hold no palette of their own: they take their colours from the application's
// palette when they paint, so a choice reaches every open window and every window opened later.
//
// The platform's palette is told apart from the one set here by comparison: a palette change
// that does not leave the application's palette as this owner set it came from the platform
// (a platform theme such as qt6ct sets the application's palette itself when its colour scheme
// changes), and is kept as the platform's. After a theme change the platform's palette is read
// again by letting the application take it for a moment.
//
// qt6ct also gives every existing widget its scheme as a palette of the widget's own, right after
// telling it of the theme change: from then on no application palette would reach those widgets.
// So each widget's own palette (or that it had none) is noted when the theme change reaches it,
// and put back once the theme has done its round.
//
// A few widgets keep a palette of their own on purpose, made from the appearance: a reader
// window takes the palette of its page's darkness, which follows the platform's switch. Such a
// palette is given through keepPalette, and after the theme's round it is that palette, as last
// given, that is put back: the reader may have given its new one in the middle of the round,
// after the old one was noted.
//
// Platform themes stop giving their palette to an application that set one of its own; this one
// is made from theirs, so the application is not marked as having set it.
class ApplicationAppearance final : public QObject {
    Q_OBJECT

public:
    // The application's owner, made on first use and following `preferences` from then on (the
    // last preferences given; when they go, the platform's palette comes back unchanged).
    static ApplicationAppearance &follow(DisplayPreferences &preferences);
    // The application's owner, if one was made.
    static ApplicationAppearance *instance();

    // The palette the application shows for `choice` over the platform's `platform` palette.
    static QPalette paletteFor(CatalogAppearance choice, const QPalette &platform);
    static QPalette lightPalette();
    static QPalette darkPalette();

    // The platform's palette as last seen.
    const QPalette &platformPalette() const { return m_platform; }

    // Gives `widget` a palette of its own that the owner keeps through the platform's theme
    // changes, until releasePalette; without an owner it is only set.
    static void keepPalette(QWidget *widget, const QPalette &palette);
    // The owner no longer keeps a palette for `widget`; whatever it is given next stays its own.
    static void releasePalette(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ApplicationAppearance(QObject *application);

    void setPreferences(DisplayPreferences &preferences);
    void apply();
    void readPlatformPalette();
    void setApplicationPalette(const QPalette &palette);

    void noteOwnPalette(QWidget *widget);
    void afterThemeChange();

    // A widget's own palette before a theme change (none: it had none).
    struct OwnPalette {
        QPointer<QWidget> widget;
        std::optional<QPalette> palette;
    };

    QPointer<DisplayPreferences> m_preferences;
    QMetaObject::Connection m_choiceConnection;
    QPalette m_platform;
    QPalette m_set;
    bool m_setting = false;
    std::vector<OwnPalette> m_ownPalettes;
    QSet<const QWidget *> m_noted;
    QHash<const QWidget *, OwnPalette> m_kept;
    bool m_themeRoundPosted = false;
};

} // namespace tobrin

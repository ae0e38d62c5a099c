#pragma once

#include "ReaderTheme.h"

#include <QObject>
#include <QVariantMap>

#include <memory>

namespace tobrin {

class PreferenceStore;

// The reader's typography and theme, read from the preference store once when made and
// written through on every assignment, equal values included. Each assignment emits its one
// change signal after the value is stored; a font scale is stored clamped.
class ReaderSettings : public QObject {
    Q_OBJECT

public:
    static constexpr double minimumFontScale = 0.5;
    static constexpr double maximumFontScale = 2.0;
    static constexpr double fontScaleStep = 0.1;
    static constexpr double defaultFontScale = 1.0;

    ReaderSettings(std::shared_ptr<PreferenceStore> defaults, ReaderTheme defaultTheme, QObject *parent = nullptr);

    ReaderTheme theme() const { return m_theme; }
    double fontScale() const { return m_fontScale; }
    ReaderMargins margins() const { return m_margins; }
    ReaderLineHeight lineHeight() const { return m_lineHeight; }
    ReaderTypeface typeface() const { return m_typeface; }

    void setTheme(ReaderTheme theme);
    // Stores the value clamped into 0.5...2.0 (a value that is not a number stores 1.0).
    void setFontScale(double scale);
    void setMargins(ReaderMargins margins);
    void setLineHeight(ReaderLineHeight lineHeight);
    void setTypeface(ReaderTypeface typeface);

    // True exactly for the publisher typeface; false selects serif, also from sans.
    bool publisherStyles() const { return m_typeface == ReaderTypeface::publisher; }
    void setPublisherStyles(bool on);

    // One tenth up or down from the value rounded to tenths (1.04 up is 1.1, 1.05 up is 1.2
    // and down 1.0), clamped and written even when unchanged.
    void increaseFontScale();
    void decreaseFontScale();
    bool canIncreaseFontScale() const { return m_fontScale < maximumFontScale; }
    bool canDecreaseFontScale() const { return m_fontScale > minimumFontScale; }

    static double clampFontScale(double scale);

    ReaderTheme resolvedTheme() const;
    // The configuration the reader page applies: exactly "page", "ink", "fontScale",
    // "lineHeight", "margin", "publisherStyles" and "typeface".
    QVariantMap jsConfiguration(bool dark) const;
    QVariantMap jsConfiguration() const { return jsConfiguration(systemAppearanceIsDark()); }

    // Whether the application's palette is a dark one; false without an application object.
    static bool systemAppearanceIsDark();

signals:
    void themeChanged();
    void fontScaleChanged();
    void marginsChanged();
    void lineHeightChanged();
    void typefaceChanged();

private:
    std::shared_ptr<PreferenceStore> m_defaults;
    ReaderTheme m_theme = ReaderTheme::automatic;
    double m_fontScale = defaultFontScale;
    ReaderMargins m_margins = ReaderMargins::normal;
    ReaderLineHeight m_lineHeight = ReaderLineHeight::normal;
    ReaderTypeface m_typeface = ReaderTypeface::publisher;
};

} // namespace tobrin

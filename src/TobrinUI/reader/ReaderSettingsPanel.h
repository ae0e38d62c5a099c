#pragma once

#include "ReaderTheme.h"

#include <QPointer>
#include <QWidget>

#include <array>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QToolButton;

namespace tobrin {

class ReaderSettings;

// The appearance panel of the EPUB reader, a popup 300 wide: theme, text size, margins, line
// spacing and typeface. It keeps nothing of its own: every control shows the settings as they
// are and writes straight into them.
class ReaderSettingsPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 300;

    explicit ReaderSettingsPanel(ReaderSettings *settings, QWidget *parent = nullptr);

    // The text size as a whole percentage, halves away from zero ("100%" for 1.0).
    static QString percentText(double fontScale);

    QAbstractButton *themeButton(ReaderTheme theme) const;
    QToolButton *decreaseButton() const { return m_decrease; }
    QToolButton *increaseButton() const { return m_increase; }
    QLabel *fontScaleLabel() const { return m_percent; }
    QButtonGroup *marginsGroup() const { return m_margins; }
    QButtonGroup *lineHeightGroup() const { return m_lineHeight; }
    QButtonGroup *typefaceGroup() const { return m_typeface; }

private:
    void syncTheme();
    void syncFontScale();
    void syncMargins();
    void syncLineHeight();
    void syncTypeface();

    QPointer<ReaderSettings> m_settings;
    std::array<QToolButton *, 4> m_themes{};
    QToolButton *m_decrease = nullptr;
    QToolButton *m_increase = nullptr;
    QLabel *m_percent = nullptr;
    QButtonGroup *m_margins = nullptr;
    QButtonGroup *m_lineHeight = nullptr;
    QButtonGroup *m_typeface = nullptr;
};

} // namespace tobrin

#pragma once

#include <QWidget>

class QAction;
class QGraphicsOpacityEffect;
class QHBoxLayout;
class QPropertyAnimation;
class QToolButton;

namespace tobrin {

// The trailing group of the reader's chrome bar, where the readers put their buttons. It fades
// in and out with the chrome and is disabled while hidden, so hidden buttons never respond.
class ReaderTrailingToolbar : public QWidget {
    Q_OBJECT

public:
    static constexpr int fadeMs = 200;

    explicit ReaderTrailingToolbar(QWidget *parent = nullptr);

    // A tool button for the action (text and accessible name from the action), appended.
    QToolButton *addAction(QAction *action);
    // Appends a widget of the reader's own (a button that opens a popup, for example).
    void addWidget(QWidget *widget);

    bool isShown() const { return m_shown; }
    // Shows or hides the group: faded over fadeMs with an in-out curve, or at once.
    void setShown(bool shown, bool animated);
    // The opacity painted at the moment (1 shown, 0 hidden, in between while fading).
    double opacity() const;

private:
    QHBoxLayout *m_layout = nullptr;
    QGraphicsOpacityEffect *m_effect = nullptr;
    QPropertyAnimation *m_fade = nullptr;
    bool m_shown = true;
};

} // namespace tobrin

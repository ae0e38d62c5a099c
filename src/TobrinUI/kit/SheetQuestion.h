#pragma once

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <vector>

class QLabel;

namespace tobrin {

// A question asked over one widget of a window, drawn inside that window: a child of its host
// that covers the host (and follows its size), dims what lies beneath with a scrim and holds a
// card near the top centre with the question symbol, a title, the text (plain, wrapped) and the
// buttons. Being part of the host's own window, it is painted wherever the host is, which a
// second top-level window lying over the host is not on every X server.
//
// While it shows it is modal to its host: mouse and wheel events stop at it, keys go to its
// buttons and no shortcut of the window fires (the application's Quit still does). It takes the
// keyboard focus on its default button and keeps it from the widgets beneath; Tab cycles through
// its buttons alone; Return and Enter press the default button, Escape the escape button, and
// Space the focused button once the user has moved the focus there. When it closes, the focus
// goes back where it was. It ends once: `clicked` names the button pressed, then it closes by
// itself; `close()` takes it away without an answer. It deletes itself on closing.
class SheetQuestion : public QWidget {
    Q_OBJECT

public:
    explicit SheetQuestion(QWidget *host);
    ~SheetQuestion() override;

    // The symbol beside the words: the question's unless told otherwise.
    void setIcon(QMessageBox::Icon icon);
    void setTitle(const QString &title);
    QString title() const;
    void setText(const QString &text);
    QString text() const;

    // A button in the card, placed by its role as the platform orders a dialog's buttons.
    QPushButton *addButton(const QString &text, QDialogButtonBox::ButtonRole role);
    void setDefaultButton(QPushButton *button);
    QPushButton *defaultButton() const { return m_default; }
    void setEscapeButton(QPushButton *button);
    QPushButton *escapeButton() const { return m_escape; }

    // The card standing over the host: what the question draws, without the scrim.
    QWidget *card() const { return m_card; }

    // Shows it over its host, with the focus on the default button.
    void open();

Q_SIGNALS:
    void clicked(QPushButton *button);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void placeCard();
    void takeFocus();
    void focusChanged(QWidget *now);
    std::vector<QPushButton *> focusableButtons() const;

    QPointer<QWidget> m_host;
    QWidget *m_card = nullptr;
    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_text = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    QPointer<QPushButton> m_default;
    QPointer<QPushButton> m_escape;
    // Where the keyboard focus goes back to when the question closes.
    QPointer<QWidget> m_returnFocus;
    bool m_answered = false;
    // Whether the user moved the focus among the buttons (Tab), which lets Space press them.
    bool m_focusMoved = false;
};

} // namespace tobrin

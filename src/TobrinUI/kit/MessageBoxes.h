#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QWidget;

namespace tobrin {

// What a message box says and offers. Its texts are shown as plain text.
struct MessageBoxRequest {
    struct Button {
        QString text;
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    };

    QString title;
    QString text;
    // A second, smaller paragraph under the text; none when empty.
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::Warning;
    std::vector<Button> buttons;
    // Indexes into `buttons`: the one Return chooses and the one Escape or closing chooses
    // (none: the box's own choice).
    int defaultButton = -1;
    int escapeButton = -1;
};

// A message box on screen. It ends once: `finished` names the button chosen by its index in the
// request, or -1 when it was dismissed another way (Escape without a cancel button, the window
// closed); then it goes away by itself. `close()` takes it away without an answer.
class PresentedMessageBox : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;
    virtual void close() = 0;

Q_SIGNALS:
    void finished(int button);
};

// The one way windows show message boxes, so that a test can answer them. Every box is modal to
// its window only (to the application when there is no window) and returns at once; the answer
// comes through `finished`.
class MessageBoxes {
public:
    virtual ~MessageBoxes();
    virtual PresentedMessageBox *open(QWidget *window, MessageBoxRequest request) = 0;
    // A box about `host` alone, modal to it and drawn inside its window, over it (the real ones
    // are sheets: a window lying wholly over another of the same program is not drawn on every X
    // server). Unless a facade says otherwise, a box modal to the host's window.
    virtual PresentedMessageBox *openOver(QWidget *host, MessageBoxRequest request);

    // Real message boxes.
    static std::shared_ptr<MessageBoxes> standard();
};

} // namespace tobrin

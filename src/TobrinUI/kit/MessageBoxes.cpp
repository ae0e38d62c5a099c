/*
 * Turns a MessageBoxRequest into a box on screen and reports the answer as an index into the
 * request's buttons. StandardMessageBoxes picks the presentation: a QMessageBox for a window, or a
 * SheetQuestion drawn inside a host widget. Both presenters set up and open their box in the
 * constructor, then translate the clicked button back to its index and emit finished. Nothing here
 * blocks, so a caller connects to finished on the object it gets back.
 */
#include "kit/MessageBoxes.h"

#include "kit/SheetQuestion.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>

namespace tobrin {

namespace {

// The box owns this presenter, not the other way round, so a caller holds a pointer that dies with
// the box and does not delete it.
class StandardMessageBox : public PresentedMessageBox {
public:
    StandardMessageBox(QWidget *window, const MessageBoxRequest &request)
        : m_box(new QMessageBox(window))
    {
        // Goes with its box.
        setParent(m_box);
        m_box->setAttribute(Qt::WA_DeleteOnClose);
        m_box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        m_box->setTextFormat(Qt::PlainText);
        m_box->setIcon(request.icon);
        m_box->setWindowTitle(request.title);
        m_box->setText(request.text);
        m_box->setInformativeText(request.informativeText);
        // Kept in request order, however the platform arranges the buttons, so a position in
        // m_buttons is the index to report.
        for (const MessageBoxRequest::Button &button : request.buttons)
            m_buttons.push_back(m_box->addButton(button.text, button.role));
        // An index of -1 or past the end gives null and leaves the choice to QMessageBox.
        if (auto *chosen = buttonAt(request.defaultButton))
            m_box->setDefaultButton(qobject_cast<QPushButton *>(chosen));
        if (auto *chosen = buttonAt(request.escapeButton))
            m_box->setEscapeButton(chosen);
        connect(m_box, &QMessageBox::finished, this, [this] {
            if (m_closing)
                return;
            // With three buttons, a click on the second gives 1; a clicked button that is null or
            // not in the list gives -1.
            const auto chosen = std::find(m_buttons.begin(), m_buttons.end(), m_box->clickedButton());
            Q_EMIT finished(chosen == m_buttons.end() ? -1 : int(chosen - m_buttons.begin()));
        });
        m_box->open();
    }

    QString text() const override { return m_box ? m_box->text() : QString(); }
    void setText(const QString &text) override
    {
        if (m_box)
            m_box->setText(text);
    }
    void close() override
    {
        // Set before closing, because the box emits its own finished from inside close() and that
        // must not count as an answer.
        m_closing = true;
        if (m_box)
            m_box->close();
    }

private:
    QAbstractButton *buttonAt(int index) const
    {
        return index >= 0 && std::size_t(index) < m_buttons.size() ? m_buttons[std::size_t(index)] : nullptr;
    }

    QPointer<QMessageBox> m_box;
    std::vector<QAbstractButton *> m_buttons;
    bool m_closing = false;
};

// A box drawn as a sheet over its host.
class SheetMessageBox : public PresentedMessageBox {
public:
    SheetMessageBox(QWidget *host, const MessageBoxRequest &request)
        : m_sheet(new SheetQuestion(host))
    {
        // Goes with its sheet.
        setParent(m_sheet);
        m_sheet->setIcon(request.icon);
        m_sheet->setTitle(request.title);
        m_informativeText = request.informativeText;
        // Needs m_informativeText already stored, since setText() joins the two for the sheet's
        // single text label.
        setText(request.text);
        for (const MessageBoxRequest::Button &button : request.buttons) {
            // The two enumerations share their values.
            m_buttons.push_back(m_sheet->addButton(button.text, QDialogButtonBox::ButtonRole(int(button.role))));
        }
        // A null button here leaves Return, or Escape below, without anything to choose on the
        // sheet.
        m_sheet->setDefaultButton(buttonAt(request.defaultButton));
        m_sheet->setEscapeButton(buttonAt(request.escapeButton));
        connect(m_sheet, &SheetQuestion::clicked, this, [this](QPushButton *button) {
            if (m_closing)
                return;
            const auto chosen = std::find(m_buttons.begin(), m_buttons.end(), button);
            Q_EMIT finished(chosen == m_buttons.end() ? -1 : int(chosen - m_buttons.begin()));
        });
        // Opened last: showing gives the focus to the default button, which must be set by then.
        m_sheet->open();
    }

    // Returns the main text alone, although the sheet's label may also hold the informative text.
    QString text() const override { return m_text; }
    void setText(const QString &text) override
    {
        m_text = text;
        if (m_sheet)
            m_sheet->setText(m_informativeText.isEmpty() ? text : text + QStringLiteral("\n\n") + m_informativeText);
    }
    void close() override
    {
        m_closing = true;
        if (m_sheet)
            m_sheet->close();
    }

private:
    QPushButton *buttonAt(int index) const
    {
        return index >= 0 && std::size_t(index) < m_buttons.size() ? m_buttons[std::size_t(index)] : nullptr;
    }

    QPointer<SheetQuestion> m_sheet;
    std::vector<QPushButton *> m_buttons;
    QString m_text;
    QString m_informativeText;
    bool m_closing = false;
};

class StandardMessageBoxes : public MessageBoxes {
public:
    PresentedMessageBox *open(QWidget *window, MessageBoxRequest request) override
    {
        return new StandardMessageBox(window, request);
    }
    PresentedMessageBox *openOver(QWidget *host, MessageBoxRequest request) override
    {
        // A sheet needs a widget to be drawn on; without one the request becomes an
        // application-modal box.
        if (!host)
            return open(nullptr, std::move(request));
        return new SheetMessageBox(host, request);
    }
};

} // namespace

MessageBoxes::~MessageBoxes() = default;

PresentedMessageBox *MessageBoxes::openOver(QWidget *host, MessageBoxRequest request)
{
    return open(host ? host->window() : nullptr, std::move(request));
}

std::shared_ptr<MessageBoxes> MessageBoxes::standard()
{
    return std::make_shared<StandardMessageBoxes>();
}

} // namespace tobrin

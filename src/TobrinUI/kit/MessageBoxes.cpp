#include "kit/MessageBoxes.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>

namespace tobrin {

namespace {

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
        for (const MessageBoxRequest::Button &button : request.buttons)
            m_buttons.push_back(m_box->addButton(button.text, button.role));
        if (auto *chosen = buttonAt(request.defaultButton))
            m_box->setDefaultButton(qobject_cast<QPushButton *>(chosen));
        if (auto *chosen = buttonAt(request.escapeButton))
            m_box->setEscapeButton(chosen);
        connect(m_box, &QMessageBox::finished, this, [this] {
            if (m_closing)
                return;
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

class StandardMessageBoxes : public MessageBoxes {
public:
    PresentedMessageBox *open(QWidget *window, MessageBoxRequest request) override
    {
        return new StandardMessageBox(window, request);
    }
};

} // namespace

MessageBoxes::~MessageBoxes() = default;

std::shared_ptr<MessageBoxes> MessageBoxes::standard()
{
    return std::make_shared<StandardMessageBoxes>();
}

} // namespace tobrin

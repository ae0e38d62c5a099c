#pragma once

// Message boxes a test answers: every box opened is kept, with what it was asked to say, until
// the test chooses a button or dismisses it.

#include "kit/MessageBoxes.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

namespace tobrin::test {

class ScriptedMessageBox : public PresentedMessageBox {
public:
    ScriptedMessageBox(QWidget *window, MessageBoxRequest request)
        : m_window(window)
        , m_request(std::move(request))
    {
    }

    QString text() const override { return m_request.text; }
    void setText(const QString &text) override { m_request.text = text; }
    void close() override { end(std::nullopt); }

    const MessageBoxRequest &request() const { return m_request; }
    QWidget *window() const { return m_window; }
    bool isOpen() const { return m_open; }

    // The user's answer: a button by its text, or -1 for Escape or the window's close button.
    void choose(const QString &buttonText)
    {
        for (std::size_t i = 0; i < m_request.buttons.size(); ++i) {
            if (m_request.buttons[i].text == buttonText)
                return end(int(i));
        }
        ADD_FAILURE() << "no button " << buttonText.toStdString();
    }
    void dismiss() { end(-1); }

private:
    void end(std::optional<int> answer)
    {
        if (!m_open)
            return;
        m_open = false;
        if (answer)
            Q_EMIT finished(*answer);
        deleteLater();
    }

    QPointer<QWidget> m_window;
    MessageBoxRequest m_request;
    bool m_open = true;
};

class ScriptedMessageBoxes : public MessageBoxes {
public:
    PresentedMessageBox *open(QWidget *window, MessageBoxRequest request) override
    {
        auto *box = new ScriptedMessageBox(window, std::move(request));
        m_opened << box;
        return box;
    }

    // Every box opened so far, oldest first; null once it has gone.
    const QList<QPointer<ScriptedMessageBox>> &opened() const { return m_opened; }
    // What each box opened said ("title — text"), for a failure's message.
    QStringList openedTexts() const
    {
        QStringList texts;
        for (const auto &box : m_opened)
            texts << (box ? box->request().title + QStringLiteral(" — ") + box->request().text
                          : QStringLiteral("(closed)"));
        return texts;
    }
    // The boxes still on screen.
    QList<ScriptedMessageBox *> showing() const
    {
        QList<ScriptedMessageBox *> result;
        for (const auto &box : m_opened) {
            if (box && box->isOpen())
                result << box.data();
        }
        return result;
    }

private:
    QList<QPointer<ScriptedMessageBox>> m_opened;
};

} // namespace tobrin::test

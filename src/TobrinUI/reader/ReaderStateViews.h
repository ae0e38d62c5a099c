#pragma once

#include "kit/SheetQuestion.h"
#include "sync/ProgressCheckResult.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

class QProgressBar;

namespace tobrin {

// A book still opening: a busy indicator and "Opening …" on the placeholder page colour.
class ReaderOpeningView : public QWidget {
    Q_OBJECT

public:
    explicit ReaderOpeningView(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    // The page colour: "#000000" when dark, else "#f5f3ef".
    void setDark(bool dark);
    bool isDark() const { return m_dark; }

private:
    QLabel *m_label = nullptr;
    QProgressBar *m_busy = nullptr;
    bool m_dark = false;
};

// A book that cannot be shown: the closed-book symbol, a title and a description, both plain text
// wrapped to the view's width, and for a failure that may pass, "Try Again".
class ReaderUnavailableView : public QWidget {
    Q_OBJECT

public:
    explicit ReaderUnavailableView(QWidget *parent = nullptr);

    // `retryable` shows "Try Again", which takes the keyboard focus while the view shows, so that
    // Return or Space tries again at once.
    void setTexts(const QString &title, const QString &description, bool retryable = false);
    QString title() const;
    QString description() const;
    QPushButton *tryAgainButton() const { return m_tryAgain; }

signals:
    void tryAgain();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void focusTryAgain();

    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QPushButton *m_tryAgain = nullptr;
};

// The "Reading progress" prompt of a remote position further along: a question drawn over the host
// inside its own window, modal to it, shown exactly while the host's result is remote-ahead for the host's book, closed
// by code when that stops holding. "Continue from Vellacor" and "Keep this device" (the escape button) each emit their
// signal.
class ReaderProgressAlert : public QObject {
    Q_OBJECT

public:
    explicit ReaderProgressAlert(QWidget *host);
    ~ReaderProgressAlert() override;

    // Shows, updates or closes the prompt for `result` in a host showing `bookID`.
    void update(const std::optional<ProgressCheckResult> &result, qint64 bookID);
    SheetQuestion *box() const { return m_box; }

    // Whether a result asks for the prompt in a host showing `bookID`.
    static bool wanted(const std::optional<ProgressCheckResult> &result, qint64 bookID);

signals:
    void continueFromRemote();
    void keepThisDevice();

private:
    void close();

    QPointer<QWidget> m_host;
    QPointer<SheetQuestion> m_box;
    std::optional<ProgressCheckResult> m_shown;
};

} // namespace tobrin

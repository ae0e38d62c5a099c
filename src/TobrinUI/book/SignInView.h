#pragma once

#include <QScrollArea>
#include <QTimer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tobrin {

class CatalogStore;

// The form in which the user names a library server and signs in to it. It owns only the three
// typed values and the focus; signing in, the busy state and the error text are the store's.
// The host and user name start from what the caller passes; the password starts empty.
//
// The form is a column of at most 430 wide, centred in a scroll area that fills the window: it
// keeps its natural heights however small the window is, and scrolls when it does not fit.
class SignInView : public QScrollArea {
    Q_OBJECT

public:
    SignInView(CatalogStore &store, const QString &host, const QString &username, QWidget *parent = nullptr);
    ~SignInView() override;

    // Not while the store loads; otherwise when all three fields hold something (spaces count).
    bool canSubmit() const;
    // Signs in with the three values as typed, when canSubmit().
    void submit();

    // Whether the typed server address sends the password unencrypted to another machine.
    static bool isPlainHttpRemote(const QString &host);

    // The footer, by where the sign-in token is kept.
    static QString footerText(bool tokenInFile);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void updateState();
    void drawSpinner();
    // Scrolls the form as far as it takes to show the field that has the keyboard.
    void revealFocus();

    CatalogStore &m_store;
    QLineEdit *m_host = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_plainHttpWarning = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorSymbol = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_submit = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_differentAccount = nullptr;
    QLabel *m_lock = nullptr;
    QLabel *m_footer = nullptr;
    // Turns the small busy indicator drawn as the button's icon while signing in.
    QTimer m_spinnerTimer;
    int m_spinnerStep = 0;
};

} // namespace tobrin

#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tobrin {

class CatalogStore;

// The form in which the user names a library server and signs in to it. It owns only the three
// typed values and the focus; signing in, the busy state and the error text are the store's.
// The host and user name start from what the caller passes; the password starts empty.
class SignInView : public QWidget {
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

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateState();

    CatalogStore &m_store;
    QLineEdit *m_host = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_plainHttpWarning = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_submit = nullptr;
    QPushButton *m_differentAccount = nullptr;
};

} // namespace tobrin

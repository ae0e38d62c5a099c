#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tobrin {

// A quiet line that says why something shown could not be loaded (a book page's detail, a
// list's next page): the failure's own words and "Try Again". Hidden without a failure.
class CatalogFailureLine : public QWidget {
    Q_OBJECT

public:
    // The line is named `name`, its text `name` + "Message" and its button `tryAgainName`.
    CatalogFailureLine(const QString &name, const QString &tryAgainName, QWidget *parent = nullptr);

    // Shows `message` (plain text), or hides the line without one.
    void setFailure(const std::optional<QString> &message);
    QString message() const;
    QLabel *messageLabel() const { return m_message; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }

Q_SIGNALS:
    void tryAgain();

private:
    QLabel *m_message = nullptr;
    QPushButton *m_tryAgain = nullptr;
};

} // namespace tobrin

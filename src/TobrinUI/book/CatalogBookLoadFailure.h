#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tobrin {

// A quiet line on a book page that shows the book from its list but could not load its
// detail: the failure's own text and "Try Again". Hidden without a failure.
class CatalogBookLoadFailure : public QWidget {
    Q_OBJECT

public:
    explicit CatalogBookLoadFailure(QWidget *parent = nullptr);

    // Shows `message` (plain text), or hides the line without one.
    void setFailure(const std::optional<QString> &message);
    QString message() const;
    QPushButton *tryAgainButton() const { return m_tryAgain; }

Q_SIGNALS:
    void tryAgain();

private:
    QLabel *m_message = nullptr;
    QPushButton *m_tryAgain = nullptr;
};

} // namespace tobrin

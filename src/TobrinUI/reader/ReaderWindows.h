#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace tobrin {

// The one place reader windows are made: one window per book. Opening a book whose window
// exists raises and activates that window; otherwise the factory makes one, which is shown.
// A window that is destroyed is forgotten, so the next open makes a new one. Windows still open
// when the registry goes are deleted with it.
class ReaderWindows : public QObject {
    Q_OBJECT

public:
    // Makes the (top-level) reader window of a book, or none when it cannot.
    using Factory = std::function<QWidget *(qint64 bookID)>;

    explicit ReaderWindows(Factory factory, QObject *parent = nullptr);
    ~ReaderWindows() override;

    // The book's window, raised and active; none when the factory made none.
    QWidget *openOrRaise(qint64 bookID);

    // The book's window while it exists.
    QWidget *window(qint64 bookID) const;
    QList<qint64> openBookIDs() const;
    // Closes every window as its user would (each sends its position and drops its mark).
    void closeAll();

private:
    Factory m_factory;
    QHash<qint64, QPointer<QWidget>> m_windows;
};

} // namespace tobrin

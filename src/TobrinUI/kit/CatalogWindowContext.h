#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace tobrin {

class MessageBoxes;

// What the catalogue window hands its screens besides the store: whether its chrome is compact
// (a narrow window) and how to open a book in its reader window. One per catalogue window.
class CatalogWindowContext : public QObject {
    Q_OBJECT

public:
    using ReaderOpener = std::function<void(qint64 bookID)>;

    explicit CatalogWindowContext(QObject *parent = nullptr);

    // True while the window is narrower than the compact width. The split view is its only
    // writer; a write of the same value is no change.
    bool compactChrome() const { return m_compactChrome; }
    void setCompactChrome(bool compact);

    // Raises the book's reader window, or opens one. Without an opener it does nothing.
    void openReader(qint64 bookID) const;
    void setReaderOpener(ReaderOpener opener) { m_readerOpener = std::move(opener); }

    // How the window shows message boxes: real ones unless a test scripts them.
    MessageBoxes &messageBoxes() const { return *m_messageBoxes; }
    void setMessageBoxes(std::shared_ptr<MessageBoxes> boxes);

Q_SIGNALS:
    void compactChromeChanged(bool compact);

private:
    bool m_compactChrome = false;
    ReaderOpener m_readerOpener;
    std::shared_ptr<MessageBoxes> m_messageBoxes;
};

} // namespace tobrin

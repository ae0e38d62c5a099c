#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace tobrin {

// A dismissible line at the top of a reader's area: a failure after the reader is ready, or a
// notice about the book's positions. Its owner lays it out above the page, so that it never
// hides the page's first lines: the page is laid out again smaller while it shows and larger
// once it goes, at the reader's own place, and the reader neither moves nor is told of a move.
class ReaderMessageBar : public QWidget {
    Q_OBJECT

public:
    explicit ReaderMessageBar(QWidget *parent = nullptr);

    // Shows `message`, unless it is the one last dismissed; none hides the bar and forgets
    // what was dismissed, so that the same message coming again is shown again.
    void showMessage(const std::optional<QString> &message);

    QLabel *label() const { return m_label; }
    QToolButton *dismissButton() const { return m_dismiss; }

private:
    QLabel *m_label = nullptr;
    QToolButton *m_dismiss = nullptr;
    std::optional<QString> m_dismissed;
};

} // namespace tobrin

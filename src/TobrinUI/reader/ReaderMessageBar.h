#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace tobrin {

// A dismissible line over the top of a reader's area: a failure after the reader is ready, or a
// notice about the book's positions. Shown or hidden, it never takes height from the page: a
// page laid out again under the reader would move the reading place (an EPUB screen breaks
// earlier, and the next opening lands a screen back).
class ReaderMessageBar : public QWidget {
    Q_OBJECT

public:
    // Lies over `area`, which must share this bar's parent.
    explicit ReaderMessageBar(QWidget *area);

    // Shows `message`, unless it is the one last dismissed; none hides the bar and forgets
    // what was dismissed, so that the same message coming again is shown again.
    void showMessage(const std::optional<QString> &message);

    QLabel *label() const { return m_label; }
    QToolButton *dismissButton() const { return m_dismiss; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QWidget *m_area;
    QLabel *m_label = nullptr;
    QToolButton *m_dismiss = nullptr;
    std::optional<QString> m_dismissed;
};

} // namespace tobrin

#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace tobrin {

// The strip along the bottom of the EPUB reader: where the reader is ("Page 12 of 340", or the
// chapter's title) and how far, as a percentage. Book text is shown as plain text.
class ReaderBottomBar : public QWidget {
    Q_OBJECT

public:
    struct State {
        double progress = 0; // a fraction, 0 to 1
        int page = 0;        // counted from 1; below 1 never shown
        int pages = 0;       // below 1 never shown
        QString chapter;
        bool locationsReady = false; // whether page and pages may be shown
        bool operator==(const State &) const = default;
    };

    explicit ReaderBottomBar(QWidget *parent = nullptr);

    const State &state() const { return m_state; }
    void setState(const State &state);

    // "Page 12 of 340" once the locations are ready and both numbers are at least 1, else the
    // chapter's title unchanged.
    static QString leadingLabel(const State &state);
    // The progress as a whole percentage, rounded half away from zero and not clamped; a value
    // that is not finite shows "0%".
    static QString percentLabel(double progress);

    QLabel *leading() const { return m_leading; }
    QLabel *percent() const { return m_percent; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    State m_state;
    QLabel *m_leading = nullptr;
    QLabel *m_percent = nullptr;
};

} // namespace tobrin

#pragma once

#include <QLabel>

namespace tobrin {

// A label of plain text that wraps at word boundaries and, where one word is longer than its
// line, inside that word: however long a word (a title of one word, a name without spaces), the
// text never widens what holds it. It stays selectable as any label; its whole text is its
// accessible name.
class CatalogWrappingLabel : public QLabel {
    Q_OBJECT

public:
    explicit CatalogWrappingLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }

    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The text with a break allowed inside each word wider than `width`, where a line of that
    // width ends.
    QString brokenFor(int width) const;
    int textWidth(int width) const;
    void rebreak();

    QString m_fullText;
};

} // namespace tobrin

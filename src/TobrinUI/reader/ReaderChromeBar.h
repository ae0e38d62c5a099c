#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace tobrin {

class ReaderToolbarFader;
class ReaderTrailingToolbar;

// The strip at the top of a reader that stands in for a window toolbar: the book's title,
// centred, plain text, elided in the middle, which never fades; and the trailing toolbar, whose
// buttons fade with the chrome. It follows a ReaderToolbarFader (title, visibility and page
// darkness).
class ReaderChromeBar : public QWidget {
    Q_OBJECT

public:
    explicit ReaderChromeBar(QWidget *parent = nullptr);

    // Follows `fader` from now on (none: keeps the current state). The bar does not own it.
    void setFader(ReaderToolbarFader *fader);
    ReaderToolbarFader *fader() const { return m_fader; }

    QString title() const;
    void setTitle(const QString &title);

    QLabel *titleLabel() const;
    ReaderTrailingToolbar *trailingToolbar() const { return m_trailing; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutChildren();
    void applyPageAppearance(bool dark);

    class TitleLabel;
    TitleLabel *m_title = nullptr;
    ReaderTrailingToolbar *m_trailing = nullptr;
    QPointer<ReaderToolbarFader> m_fader;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace tobrin

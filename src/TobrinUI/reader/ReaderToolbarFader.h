#pragma once

#include "ReaderChrome.h"

#include <QPalette>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <optional>

namespace tobrin {

// Fades a reader's chrome by where the pointer is and reports the pointer's region over the
// reader. It is attached to a view (the reader's page area); the view's top-level window is
// the one it watches. The chrome is shown while the pointer is less than revealDepth below the
// top of the window's client area; leaving the window hides it. ReaderChromeBar follows the
// fader's `chromeVisible`, title and page darkness.
//
// A fader of scope `readerWindow` also gives its window the book's title and a palette that
// matches the page, and puts back the window's own title and palette when it detaches. A fader
// of scope `embedded` (a reader shown inside another window) never changes that window.
// Detach before the window is destroyed (from its close handling): restoring a window that is
// already being torn down is not attempted.
class ReaderToolbarFader : public ReaderChrome {
    Q_OBJECT

public:
    enum class Scope { readerWindow, embedded };

    static constexpr double band = 96;         // depth of the top and bottom regions
    static constexpr double edgeBand = 68;     // width of the leading and trailing regions
    static constexpr double titleSlack = 52;   // the top region reaches this far above the view
    static constexpr double revealDepth = 120; // the chrome shows above this depth
    static constexpr double sideSlack = 24;    // sideways slack of the reveal rule

    explicit ReaderToolbarFader(Scope scope, QObject *parent = nullptr);
    ~ReaderToolbarFader() override;

    Scope scope() const { return m_scope; }

    // Attaches to the window of `view`, or detaches when given none. The same view again does
    // nothing; a view outside any window does not replace an anchor that is in one; another view
    // of the same window only replaces the anchor. A view that is not yet in a window is kept as
    // the anchor, and its window is taken over at the first poll after it has one.
    void attach(QWidget *view);
    // Gives the window back its own title and palette and forgets it; the chrome shows again.
    void detach();
    QWidget *anchor() const { return m_anchor; }
    QWidget *window() const { return m_window; }

    // Whether the chrome is meant to be shown.
    bool chromeVisible() const { return m_visible; }

    // The region of a point given in the view's coordinates (origin top left) for a view of
    // `viewSize`. Points left or right of the view are `inside`; corners belong to the top or
    // bottom band.
    static ReaderPointerRegion regionAt(QPointF pointInView, QSizeF viewSize);
    // Whether a pointer at `pointInWindow` (client-area coordinates, origin top left) shows the
    // chrome of a window of `windowSize`.
    static bool revealsChrome(QPointF pointInWindow, QSizeF windowSize);

    // The text that makes a window show `title` as it is, plain text.
    static QString windowTitleText(QString title);

    // The palette the reader window, its chrome and dialogs get for a dark or a light page.
    static QPalette pagePalette(bool dark);

signals:
    // `animated` is true when the change came from the pointer and should be faded.
    void chromeVisibleChanged(bool visible, bool animated);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QWidget *windowOf(QWidget *view);
    void poll();
    void schedulePoll();
    void takeOver(QWidget *window);
    void restore();
    void applyPageAppearance();
    void applyTitle();
    void setChromeVisible(bool visible, bool animated);
    bool isOwnWindow(QObject *object) const;

    const Scope m_scope;
    QPointer<QWidget> m_anchor;
    QPointer<QWidget> m_window;
    bool m_filtering = false;
    bool m_visible = true;
    bool m_pollScheduled = false;
    // The pointer's global position while it is known to be over the application; none once it
    // left the window; nothing known before the first pointer event.
    bool m_pointerKnown = false;
    std::optional<QPointF> m_pointer;

    QString m_savedTitle;
    bool m_savedOwnPalette = false;
    QPalette m_savedPalette;
};

} // namespace tobrin

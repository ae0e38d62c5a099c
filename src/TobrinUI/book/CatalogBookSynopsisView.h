#pragma once

// The page tells this view of a change of its book through setBookID(); the view follows the
// store's detail and summary and the window's compact chrome itself.

#include "model/CatalogScope.h"
#include "model/CatalogSection.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace tobrin {

class CatalogStore;
class CatalogWindowContext;
class FlowLayout;

// A capsule-shaped text button: a category or tag of the book, or the chip that shows more or
// fewer of them (dimmed).
class CatalogChipButton : public QAbstractButton {
    Q_OBJECT

public:
    CatalogChipButton(const QString &label, bool dimmed, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_dimmed;
};

// The synopsis of a book page and its chips. The synopsis is the detail's description, plain
// text, clamped to four lines with a "Read more" / "Read less" toggle offered only while the
// clamp hides text; whether it does is measured at the width the text is laid out at. The
// chips are the book's categories and then its tags, the first few followed by one that counts
// the rest; a chip opens the catalogue of its category or tag. The view hides itself when it
// has neither.
class CatalogBookSynopsisView : public QWidget {
    Q_OBJECT

public:
    struct Chip {
        QString label;
        CatalogSection section;
        CatalogScope scope;
    };
    // The chips shown and the text of the chip after them: "+n more", "Show less" or none.
    struct ChipRow {
        QList<Chip> shown;
        std::optional<QString> toggle;
    };
    static ChipRow chipRow(const QStringList &categories, const QStringList &tags, bool compact, bool expanded);

    CatalogBookSynopsisView(CatalogStore &store, CatalogWindowContext &context, qint64 bookID,
                            QWidget *parent = nullptr);

    // Another book on the same page: the synopsis and the chips close and are measured afresh.
    void setBookID(qint64 bookID);
    qint64 bookID() const { return m_bookID; }

    bool descriptionExpanded() const { return m_descriptionExpanded; }
    bool chipsExpanded() const { return m_chipsExpanded; }
    // Whether the toggle is offered: while open, before the first measurement, or while the
    // four lines hide more than 4 px of text.
    bool showsDescriptionToggle() const;
    // Heights measured at the text's current width (0 before the first measurement).
    qreal synopsisFullHeight() const { return m_fullHeight; }
    qreal synopsisClampedHeight() const { return m_clampedHeight; }
    // Raised by each new measurement.
    int measureGeneration() const { return m_measureGeneration; }

    // The height of `text` laid out at `width` in `font`, in full and cut after `lines` lines.
    struct Heights {
        qreal full = 0;
        qreal clamped = 0;
    };
    static Heights measure(const QString &text, const QFont &font, qreal width, int lines);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void rebuildChips();
    void remeasure(qreal width, bool force);
    void applyClamp();
    void toggleDescription();
    void setChipsExpanded(bool expanded);

    QPointer<CatalogStore> m_store;
    QPointer<CatalogWindowContext> m_context;
    qint64 m_bookID;
    bool m_descriptionExpanded = false;
    bool m_chipsExpanded = false;
    qreal m_fullHeight = 0;
    qreal m_clampedHeight = 0;
    qreal m_measuredWidth = 0;
    bool m_measuredCompact = false;
    int m_measureGeneration = 0;
    QString m_text;
    QStringList m_categories;
    QStringList m_tags;
    bool m_chipsCompact = false;
    bool m_chipsBuilt = false;

    QWidget *m_synopsis = nullptr;
    QLabel *m_textLabel = nullptr;
    QToolButton *m_toggle = nullptr;
    QWidget *m_chips = nullptr;
    FlowLayout *m_chipLayout = nullptr;
};

} // namespace tobrin

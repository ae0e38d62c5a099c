#pragma once

#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;

namespace tobrin {

// A row of exclusive choices drawn as joined buttons: the segmented picker of the settings.
// The label is not shown; it is the control's accessible name. Each segment can be reached with
// Tab and is named by its title.
class CatalogSegmentedControl : public QWidget {
    Q_OBJECT

public:
    CatalogSegmentedControl(const QString &label, const QStringList &titles, QWidget *parent = nullptr);

    int currentIndex() const { return m_current; }
    // Shows the choice without emitting `activated`.
    void setCurrentIndex(int index);
    int count() const { return int(m_segments.size()); }
    QAbstractButton *segment(int index) const { return m_segments.value(index); }

Q_SIGNALS:
    // The user picked a segment (also the one already current).
    void activated(int index);

private:
    QButtonGroup *m_group = nullptr;
    QList<QAbstractButton *> m_segments;
    int m_current = -1;
};

} // namespace tobrin

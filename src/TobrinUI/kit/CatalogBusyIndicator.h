#pragma once

#include <QProgressBar>
#include <QTimer>

namespace tobrin {

// A thin bar that says something is on its way without a known end: a short mark steps along
// a track a few times a second. A wait may last minutes (a slow server): it redraws only its own
// few pixels, seldom, and not at all while hidden, rather than run a style's animation at the
// screen's rate. Colours come from the palette at paint time.
class CatalogBusyIndicator : public QProgressBar {
    Q_OBJECT

public:
    explicit CatalogBusyIndicator(const QString &accessibleName, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // How long the mark stays at one place.
    static constexpr int kStepMilliseconds = 250;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_steps;
    int m_step = 0;
};

} // namespace tobrin

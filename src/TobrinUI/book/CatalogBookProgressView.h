#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace tobrin {

// How far the book has been read, under its identity: a bar, then the page reached at the
// leading edge and the percentage at the trailing edge. At most 320 px wide.
class CatalogBookProgressView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaximumWidth = 320;

    explicit CatalogBookProgressView(QWidget *parent = nullptr);

    // `progress` in percent (above 0 when shown); none when no position is known, which leaves
    // out the bar and the line (a sync sentence may still show).
    void setProgress(std::optional<double> progress, std::optional<qint64> pageCount);
    // A sentence under the line saying that the position is not being synced and why; hidden
    // without one.
    void setSyncBlock(const std::optional<QString> &message);

    QProgressBar *bar() const { return m_bar; }
    QLabel *pageLabel() const { return m_page; }
    QLabel *percentLabel() const { return m_percent; }
    QLabel *syncBlockLabel() const { return m_syncBlock; }

private:
    QProgressBar *m_bar = nullptr;
    QLabel *m_page = nullptr;
    QLabel *m_percent = nullptr;
    QLabel *m_syncBlock = nullptr;
};

} // namespace tobrin

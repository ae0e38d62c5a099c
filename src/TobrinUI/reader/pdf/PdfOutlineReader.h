#pragma once

#include "reader/pdf/PdfOutline.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tobrin {

// Reads a PDF's outline in a helper process (tobrin-pdf-outline, beside the application), since
// the PDF library's outline model can hang or overflow its stack on a crafted file. A helper that
// crashes, fails, runs out of time or writes anything but a well-formed outline means no outline.
// The helper ends itself after PdfOutline::helperCpuSeconds of its own CPU time; the reader
// waits for it no longer than its time limit, which is wall time and so longer, for a helper that
// shares a busy machine.
class PdfOutlineReader : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::vector<PdfOutlineEntry>)>;

    static constexpr std::chrono::milliseconds defaultTimeLimit{60'000 * PdfOutline::helperSlowdown};
    // More output than this is no outline: 10,000 entries with long labels stay well below it.
    static constexpr qint64 maxOutputBytes = 32 * 1024 * 1024;

    explicit PdfOutlineReader(QObject *parent = nullptr);
    ~PdfOutlineReader() override;

    // The helper beside the running program.
    static QString defaultHelperPath();
    const QString &helperPath() const { return m_helperPath; }
    void setHelperPath(const QString &path) { m_helperPath = path; }
    std::chrono::milliseconds timeLimit() const { return m_timeLimit; }
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }

    // Reads the outline of `file`, a document of `pageCount` pages. `done` is called once, later,
    // with the entries (empty for none). The helper starts after `startDelay` (its time limit
    // counts from there), so that it can be kept from competing with more urgent work such as a
    // document's first page. A new read, cancel() or the reader's destruction abandons the read
    // in progress without calling its `done`.
    void read(const QString &file, int pageCount, Done done,
              std::chrono::milliseconds startDelay = std::chrono::milliseconds(0));
    // Brings the start of a read still waiting forward to at most `delay` from now.
    void startWithin(std::chrono::milliseconds delay);
    void cancel();
    // From read() until `done` is called or the read is abandoned, its wait included.
    bool isReading() const { return m_process != nullptr || m_waiting; }

private:
    void start();
    void finish(std::vector<PdfOutlineEntry> entries);

    QString m_helperPath;
    std::chrono::milliseconds m_timeLimit = defaultTimeLimit;
    QPointer<QProcess> m_process;
    QTimer *m_startTimer = nullptr;
    bool m_waiting = false; // a read is waiting for its start
    QString m_file;
    QByteArray m_output;
    int m_pageCount = 0;
    Done m_done;
};

} // namespace tobrin

/*
 * Runs a helper program on one file at a time and hands the entries decoded from its standard
 * output to a callback. read() stores the request and arms a start timer, start() launches the
 * process, and whichever comes first of its end, a failed launch, too much output or the time
 * limit goes through finish(). m_process marks the helper whose signals still count; cancel()
 * clears it, so an abandoned helper can no longer deliver a result.
 */
#include "reader/pdf/PdfOutlineReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>

#include <algorithm>

namespace tobrin {

PdfOutlineReader::PdfOutlineReader(QObject *parent)
    : QObject(parent)
    , m_helperPath(defaultHelperPath())
    , m_startTimer(new QTimer(this))
{
    m_startTimer->setSingleShot(true);
    connect(m_startTimer, &QTimer::timeout, this, &PdfOutlineReader::start);
}

PdfOutlineReader::~PdfOutlineReader()
{
    cancel();
    // Helpers killed but not reaped yet are deleted with this reader: they end at once.
    const QList<QProcess *> processes = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *process : processes) {
        if (process->state() != QProcess::NotRunning)
            process->waitForFinished(1000);
    }
}

QString PdfOutlineReader::defaultHelperPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tobrin-pdf-outline"));
}

void PdfOutlineReader::read(const QString &file, int pageCount, Done done, std::chrono::milliseconds startDelay)
{
    // Must come first: cancel() also clears the callback and output that are set up below.
    cancel();
    m_done = std::move(done);
    m_pageCount = pageCount;
    m_file = file;
    m_output.clear();
    m_waiting = true;
    m_startTimer->start(std::max(startDelay, std::chrono::milliseconds(0)));
}

void PdfOutlineReader::startWithin(std::chrono::milliseconds delay)
{
    if (!m_waiting)
        return;
    const auto left = std::chrono::milliseconds(m_startTimer->remainingTime());
    // The wait is only ever shortened: with 3000 ms left and a delay of 500 the timer restarts at
    // 500, with 200 ms left it runs on.
    if (left > delay)
        m_startTimer->start(std::max(delay, std::chrono::milliseconds(0)));
}

void PdfOutlineReader::start()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    auto *process = new QProcess(this);
    m_process = process;
    process->setProgram(m_helperPath);
    process->setArguments({m_file});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());

    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process != m_process)
            return;
        m_output += process->readAllStandardOutput();
        if (m_output.size() > maxOutputBytes)
            finish({});
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        if (process != m_process)
            return;
        // Picks up what arrived since the last readyRead, so that the size check and the decoding
        // see the whole output.
        m_output += process->readAllStandardOutput();
        if (status != QProcess::NormalExit || exitCode != 0 || m_output.size() > maxOutputBytes)
            return finish({});
        finish(PdfOutline::decode(m_output, m_pageCount).value_or(std::vector<PdfOutlineEntry>()));
    });
    // A process that fails to start emits no finished(), so the read has to end here; a crash does
    // emit it and is handled above.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process == m_process && error == QProcess::FailedToStart)
            finish({});
    });
    // A child of the process, so the limit disappears together with the helper it was set for.
    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, process] {
        if (process == m_process)
            finish({});
    });
    timer->start(m_timeLimit);
    process->start(QIODevice::ReadOnly);
}

void PdfOutlineReader::cancel()
{
    m_startTimer->stop();
    m_waiting = false;
    QProcess *process = m_process;
    m_process = nullptr;
    m_done = nullptr;
    m_output.clear();
    if (!process)
        return;
    disconnect(process, nullptr, this, nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Killed, then reaped when it has ended; deleting a running QProcess would wait for it here.
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
}

void PdfOutlineReader::finish(std::vector<PdfOutlineEntry> entries)
{
    // Taken out before cancel() clears m_done, and called last, when the reader is idle again, so
    // that the callback can start another read().
    Done done = std::move(m_done);
    cancel();
    if (done)
        done(std::move(entries));
}

} // namespace tobrin

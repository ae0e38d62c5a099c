#pragma once

#include <QObject>

#include <cstdio>

namespace tobrin {

// Writes one line to `out` the first time a book grid is painted with the covers of every
// cell on screen: "tobrin: grid painted with covers; window WIDTHxHEIGHT" (the grid's window,
// in device-independent pixels), flushed at once. The start-up benchmark runs the program with
// TOBRIN_REPORT_COVERS_PAINTED=1 and waits for that line; nothing else reads it.
//
// Watches the application's widgets as they are shown; does nothing more once it has written.
class StartupReport : public QObject {
    Q_OBJECT

public:
    explicit StartupReport(std::FILE *out, QObject *parent = nullptr);
    ~StartupReport() override;

    // The environment variable that asks for the report.
    static constexpr const char *kVariable = "TOBRIN_REPORT_COVERS_PAINTED";
    // Whether the environment asks for the report ("1").
    static bool requested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::FILE *m_out;
    bool m_written = false;
};

} // namespace tobrin

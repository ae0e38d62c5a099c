#pragma once

#include <QLoggingCategory>
#include <QStringList>

#include <algorithm>

namespace tobrin::test {

// Everything logged while a test runs, with its category. Qt's message handler is a plain
// function, so the capture it writes to is reached through one pointer, set only while a
// LogCapture is alive. By default every category of the application is switched on; with
// `everyCategory` false the logging rules stay the default ones, those a user's start runs
// under.
class LogCapture {
public:
    explicit LogCapture(bool everyCategory = true)
    {
        active() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
        if (everyCategory)
            QLoggingCategory::setFilterRules(QStringLiteral("tobrin.*=true"));
    }
    ~LogCapture()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(m_previous);
        active() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QString text() const { return lines.join(QLatin1Char('\n')); }
    bool has(const QString &category, const QString &words) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
            return line.startsWith(category + QStringLiteral(": ")) && line.contains(words);
        });
    }

    QStringList lines;

private:
    static LogCapture *&active()
    {
        static LogCapture *capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (active())
            active()->lines.append(QString::fromUtf8(context.category) + QStringLiteral(": ") + message);
    }

    QtMessageHandler m_previous = nullptr;
};

} // namespace tobrin::test

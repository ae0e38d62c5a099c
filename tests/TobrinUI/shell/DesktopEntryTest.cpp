// The desktop entry and the application icon that `cmake --install` puts in place.

#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(DesktopEntry, PassesTheValidatorAndNamesTheProgramAndIcon)
{
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(u"desktop-file-validate"_s, {QStringLiteral(TOBRIN_DESKTOP_FILE)});
    ASSERT_TRUE(validator.waitForStarted(20000)) << "desktop-file-validate is missing: run scripts/setup.sh";
    ASSERT_TRUE(validator.waitForFinished(20000));
    EXPECT_EQ(validator.exitCode(), 0) << validator.readAll().toStdString();
    EXPECT_TRUE(validator.readAll().trimmed().isEmpty()); // no hints or warnings either

    // The names the installed program and icons have.
    QFile entry(QStringLiteral(TOBRIN_DESKTOP_FILE));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = entry.readAll().split('\n');
    EXPECT_TRUE(lines.contains("Exec=tobrin"));
    EXPECT_TRUE(lines.contains("Icon=com.morvex.tobrin"));
}

TEST(DesktopEntry, TheIconIsDrawnInEveryHicolorSize)
{
    for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        SCOPED_TRACE(size);
        const QString path = QStringLiteral(TOBRIN_ICON_DIR) + u"/%1x%1/apps/com.morvex.tobrin.png"_s.arg(size);
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_TRUE(image.hasAlphaChannel());
        // Drawn, not blank: the middle of the tile is opaque, a corner outside it is not.
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
}

// The EPUB reader window in the light and the dark appearance, as the platform's palette sets
// it, also switched both ways while it shows: the texts and symbols of its bars, its contents
// sheet and its appearance panel readable against what is actually painted behind them, the panel's chosen settings
// told apart from the others, and the panel kept on the screen and within the window when the window stands at the
// screen's right edge.

#include "ReaderComputer.h"

#include "kit/ApplicationAppearance.h"
#include "reader/ReaderSettings.h"
#include "reader/ReaderWindow.h"
#include "reader/epub/EpubReaderView.h"

#include "support/FakeBookBytes.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"
#include "support/SymbolContrast.h"
#include "support/TextContrast.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace Qt::StringLiterals;
using namespace tobrin::test;

constexpr qint64 kBook = 1;

void expectReadable(QWidget &window, const std::string &what)
{
    SCOPED_TRACE(what);
    const QImage grab = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const UnreadableText &text : unreadableTexts(window, grab))
        ADD_FAILURE() << text.what << ": " << text.ratio << ":1, needs " << text.required << ":1";
    for (const FaintSymbol &symbol : faintSymbols(window, grab))
        ADD_FAILURE() << "symbol of " << symbol.what << ": " << symbol.ratio << ":1, needs 3:1";
}

// A chosen segment of text must stand out from the segments beside it as a control's outline
// does. (The theme swatches show their choice with a ring of their own.)
void expectChosenSegmentsStandOut(QWidget &panel)
{
    const QImage grab = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto face = [&](const QAbstractButton *button) {
        return backgroundAround(grab, shownArea(button).adjusted(3, 3, -3, -3));
    };
    int compared = 0;
    for (const QAbstractButton *chosen : panel.findChildren<QAbstractButton *>()) {
        if (!chosen->isVisible() || !chosen->isCheckable() || !chosen->isChecked() || shownText(chosen).isEmpty() ||
            !chosen->icon().isNull())
            continue;
        for (const QAbstractButton *other : chosen->parentWidget()->findChildren<QAbstractButton *>()) {
            if (other->parentWidget() != chosen->parentWidget() || !other->isCheckable() || other->isChecked() ||
                !other->isVisible())
                continue;
            ++compared;
            EXPECT_GE(contrastRatio(face(chosen), face(other)), 3.0)
                << chosen->objectName().toStdString() << " " << face(chosen).name().toStdString() << " beside "
                << other->objectName().toStdString() << " " << face(other).name().toStdString();
        }
    }
    EXPECT_GT(compared, 0) << "the panel shows no chosen segment beside another";
}

TEST(EpubReaderAppearanceTest, theWindowAndItsPanelsAreReadableInLightAndDark)
{
    FakeVellacorServer server(
        homeLibrary({readableBook(kBook, u"Tides"_s, u"epub"_s, makeEpub(u"urn:tides"_s, u"Tides"_s, {}, 6, 24))}));
    Computer computer(server);
    const QPalette platform = QApplication::palette();
    ReaderWindow *window = computer.open(kBook);
    EpubReaderView *epub = shownEpub(window);
    ASSERT_NE(epub, nullptr);

    // At the screen's right edge, where a panel opened below its button would reach past it.
    const QRect screen = window->screen()->availableGeometry();
    window->resize(std::min(700, screen.width()), std::min(520, screen.height()));
    window->move(screen.right() + 1 - window->width(), screen.top());
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    for (const bool dark : {false, true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? ApplicationAppearance::darkPalette() : ApplicationAppearance::lightPalette());
        ASSERT_TRUE(spinUntil([&] { return epub->pageIsDark() == dark; }))
            << "system dark " << ReaderSettings::systemAppearanceIsDark() << " theme "
            << rawValue(epub->settings().theme()).toStdString();
        QTest::qWait(100);
        expectReadable(*window, "the reader window's bars");

        epub->showContents();
        QWidget *sheet = epub->contentsSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(spinUntil([&] { return sheet->isVisible(); }));
        QTest::qWait(100);
        expectReadable(*sheet, "the contents sheet");
        sheet->close();
        QTest::qWait(50);

        epub->showAppearance();
        QWidget *panel = epub->appearancePopup();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(spinUntil([&] { return panel->isVisible(); }));
        QTest::qWait(100);
        expectReadable(*panel, "the appearance panel");
        expectChosenSegmentsStandOut(*panel);
        EXPECT_TRUE(screen.contains(panel->frameGeometry()))
            << "the panel at " << panel->frameGeometry().x() << "," << panel->frameGeometry().y() << " "
            << panel->frameGeometry().width() << "×" << panel->frameGeometry().height() << " leaves the screen";
        EXPECT_GE(panel->frameGeometry().left(), window->frameGeometry().left()) << "the panel hangs past the window";
        panel->close();
        QTest::qWait(50);
    }
    QApplication::setPalette(platform);
}

} // namespace
} // namespace tobrin

// A question drawn over one widget inside its own window: modal to that widget as a window-modal
// alert is to its window, answered by mouse or keyboard, painted in the palette of the moment.

#include "kit/SheetQuestion.h"
#include "kit/ApplicationAppearance.h"
#include "kit/MessageBoxes.h"
#include "support/WaitFor.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

// A widget that notes what reaches it.
class Recorder : public QWidget {
public:
    using QWidget::QWidget;

    int keys = 0;
    int presses = 0;
    int wheels = 0;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        ++keys;
        event->accept();
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        event->accept();
    }
    void wheelEvent(QWheelEvent *event) override
    {
        ++wheels;
        event->accept();
    }
};

// A window of two panes: a side pane and the host, a page that turns on Right through the
// window's shortcut and holds the focus; and the application's Quit.
struct ShownWindow {
    ShownWindow()
    {
        auto *row = new QHBoxLayout(&window);
        side = new QPushButton(u"Side"_s, &window);
        row->addWidget(side);
        host = new Recorder(&window);
        host->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(host, 1);
        beneath = new QPushButton(u"Beneath"_s, host);
        beneath->setGeometry(20, 20, 120, 30);
        turn = new QAction(&window);
        turn->setShortcut(Qt::Key_Right);
        window.addAction(turn);
        quit = new QAction(&window);
        quit->setShortcut(Qt::CTRL | Qt::Key_Q);
        quit->setShortcutContext(Qt::ApplicationShortcut);
        window.addAction(quit);
        window.resize(800, 600);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        host->setFocus();
    }

    // A question over the host, "Go on" its default and "Stay" its escape button.
    SheetQuestion *ask()
    {
        auto *sheet = new SheetQuestion(host);
        sheet->setTitle(u"Reading progress"_s);
        sheet->setText(u"Vellacor is ahead (50% vs 40%)."_s);
        goOn = sheet->addButton(u"Go on"_s, QDialogButtonBox::AcceptRole);
        stay = sheet->addButton(u"Stay"_s, QDialogButtonBox::RejectRole);
        sheet->setDefaultButton(goOn);
        sheet->setEscapeButton(stay);
        sheet->open();
        return sheet;
    }

    QWidget window;
    QPushButton *side = nullptr;
    Recorder *host = nullptr;
    QPushButton *beneath = nullptr;
    QAction *turn = nullptr;
    QAction *quit = nullptr;
    QPushButton *goOn = nullptr;
    QPushButton *stay = nullptr;
};

TEST(SheetQuestion, nothingBeneathItHearsThePointerOrTheKeysWhileItShows)
{
    ShownWindow shown;
    QSignalSpy turned(shown.turn, &QAction::triggered);
    QSignalSpy quitted(shown.quit, &QAction::triggered);
    QSignalSpy pressedBeneath(shown.beneath, &QPushButton::pressed);
    QPointer<SheetQuestion> sheet = shown.ask();
    QSignalSpy answered(sheet.data(), &SheetQuestion::clicked);

    // Over all of its host, and of its host alone, whatever size the host takes.
    EXPECT_EQ(sheet->window(), &shown.window);
    EXPECT_EQ(sheet->geometry(), shown.host->rect());
    shown.window.resize(1000, 700);
    ASSERT_TRUE(test::waitFor([&] { return sheet->geometry() == shown.host->rect(); }));
    EXPECT_TRUE(sheet->geometry().contains(sheet->card()->geometry()));
    EXPECT_EQ(sheet->card()->accessibleName(), u"Reading progress"_s);
    EXPECT_EQ(sheet->card()->accessibleDescription(), u"Vellacor is ahead (50% vs 40%)."_s);

    // The pointer: a click and a wheel turn where the button beneath stands stop at the question.
    QWindow *handle = shown.window.windowHandle();
    const QPoint there = shown.beneath->mapTo(&shown.window, shown.beneath->rect().center());
    QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, there);
    EXPECT_TRUE(pressedBeneath.isEmpty());
    EXPECT_EQ(shown.host->presses, 0);
    QWidget *under = shown.window.childAt(there);
    ASSERT_TRUE(under == sheet || sheet->isAncestorOf(under));
    QWheelEvent wheel(QPointF(under->mapFrom(&shown.window, there)), QPointF(shown.window.mapToGlobal(there)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(under, &wheel);
    EXPECT_EQ(shown.host->wheels, 0);

    // The keys: the focus is on the default button, the window's shortcut does not fire and the
    // host hears nothing; the application's Quit still does.
    EXPECT_EQ(QApplication::focusWidget(), shown.goOn);
    QTest::keyClick(handle, Qt::Key_Right);
    // Space, as a reader turning pages gives it when the question comes up, answers nothing, nor
    // does it after an arrow.
    QTest::keyClick(handle, Qt::Key_Space);
    QTest::keyClick(handle, Qt::Key_Left);
    QTest::keyClick(handle, Qt::Key_Space);
    EXPECT_TRUE(turned.isEmpty());
    EXPECT_EQ(shown.host->keys, 0);
    QTest::keyClick(handle, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quitted.size(), 1);

    // Tab walks the question's buttons alone, both ways round.
    QTest::keyClick(handle, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), shown.stay);
    QTest::keyClick(handle, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), shown.goOn);
    QTest::keyClick(handle, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), shown.stay);

    // A widget beneath that takes the focus (a page that finished opening) gives it back at once;
    // the window's other pane keeps it.
    shown.host->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), shown.goOn);
    shown.side->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), shown.side);
    EXPECT_TRUE(answered.isEmpty());
    EXPECT_TRUE(sheet->isVisible());
}

TEST(SheetQuestion, returnEscapeAndAClickAnswerOnceAndTheFocusGoesBack)
{
    struct Case {
        const char *name;
        std::function<void(ShownWindow &)> answer;
        bool stays; // the escape button is the answer
    };
    const Case cases[] = {
        {"Return on the default", [](ShownWindow &s) { QTest::keyClick(s.window.windowHandle(), Qt::Key_Return); },
         false},
        {"Enter after Tab to the other button",
         [](ShownWindow &s) {
             QTest::keyClick(s.window.windowHandle(), Qt::Key_Tab);
             QTest::keyClick(s.window.windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
         },
         false},
        {"Escape", [](ShownWindow &s) { QTest::keyClick(s.window.windowHandle(), Qt::Key_Escape); }, true},
        {"Space on the escape button",
         [](ShownWindow &s) {
             QTest::keyClick(s.window.windowHandle(), Qt::Key_Tab);
             QTest::keyClick(s.window.windowHandle(), Qt::Key_Space);
         },
         true},
        {"a click", [](ShownWindow &s) { QTest::mouseClick(s.stay, Qt::LeftButton); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShownWindow shown;
        QPointer<SheetQuestion> sheet = shown.ask();
        QSignalSpy turned(shown.turn, &QAction::triggered);
        std::vector<QPushButton *> answers;
        QObject::connect(sheet, &SheetQuestion::clicked, [&](QPushButton *button) { answers.push_back(button); });
        ASSERT_EQ(QApplication::focusWidget(), shown.goOn);
        c.answer(shown);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers.front(), c.stays ? shown.stay : shown.goOn);
        EXPECT_FALSE(sheet && sheet->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), shown.host);
        EXPECT_TRUE(test::waitFor([&] { return sheet.isNull(); }));
        // The window's keys work again.
        QTest::keyClick(shown.window.windowHandle(), Qt::Key_Right);
        EXPECT_EQ(turned.size(), 1);
    }

    // Closed without an answer, it says nothing and the focus goes back all the same.
    ShownWindow shown;
    QPointer<SheetQuestion> sheet = shown.ask();
    QSignalSpy answered(sheet.data(), &SheetQuestion::clicked);
    QSignalSpy turned(shown.turn, &QAction::triggered);
    sheet->close();
    EXPECT_TRUE(answered.isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), shown.host);
    QTest::keyClick(shown.window.windowHandle(), Qt::Key_Right);
    EXPECT_EQ(turned.size(), 1);
}

TEST(SheetQuestion, theCardAndTheScrimTakeThePalettesColoursWhenTheyPaint)
{
    // The platform's palette comes back however the test ends.
    const struct PlatformPalette {
        QPalette palette = QApplication::palette();
        ~PlatformPalette() { QApplication::setPalette(palette); }
    } platform;
    ShownWindow shown;
    shown.host->setAutoFillBackground(true);
    SheetQuestion *sheet = shown.ask();
    for (const bool dark : {false, true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Switched while the question shows.
        const QPalette palette = dark ? ApplicationAppearance::darkPalette() : ApplicationAppearance::lightPalette();
        QApplication::setPalette(palette);
        ASSERT_TRUE(test::waitFor(
            [&] { return sheet->card()->palette().color(QPalette::Window) == palette.color(QPalette::Window); }));
        const QImage image = shown.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect card(sheet->card()->mapTo(&shown.window, QPoint(0, 0)), sheet->card()->size());
        // The card's ground, and its text in the text colour.
        EXPECT_EQ(QColor(image.pixel(card.left() + 12, card.bottom() - 4)), palette.color(QPalette::Window));
        // (Its smoothed edges aside: the strokes of the glyphs.)
        const QColor text = palette.color(QPalette::WindowText);
        int ink = 0;
        for (int y = card.top(); y <= card.bottom(); ++y) {
            for (int x = card.left(); x <= card.right(); ++x) {
                const QColor pixel(image.pixel(x, y));
                ink += std::abs(pixel.red() - text.red()) + std::abs(pixel.green() - text.green()) +
                        std::abs(pixel.blue() - text.blue()) <
                    48;
            }
        }
        EXPECT_GT(ink, 40);
        // The host beneath, dimmed: darker than its own window colour, in either appearance.
        const QColor dimmed(image.pixel(shown.host->mapTo(&shown.window, QPoint(4, shown.host->height() - 4))));
        EXPECT_LT(dimmed.lightness(), palette.color(QPalette::Window).lightness());
    }
}

// The real message boxes' box over one widget is such a sheet: it answers with the index of the
// button chosen, shows its text as given and changed, and ends without an answer when closed.
TEST(SheetQuestion, aMessageBoxOverAWidgetIsASheetOverIt)
{
    ShownWindow shown;
    MessageBoxRequest request;
    request.title = u"Reading progress"_s;
    request.text = u"<b>Vellacor</b> is ahead (50% vs 40%)."_s;
    request.icon = QMessageBox::Question;
    request.buttons = {{u"Continue from Vellacor"_s, QMessageBox::AcceptRole},
                       {u"Keep this device"_s, QMessageBox::RejectRole}};
    request.defaultButton = 0;
    request.escapeButton = 1;
    const std::shared_ptr<MessageBoxes> boxes = MessageBoxes::standard();

    QPointer<PresentedMessageBox> box = boxes->openOver(shown.host, request);
    auto *sheet = shown.host->findChild<SheetQuestion *>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->title(), u"Reading progress"_s);
    EXPECT_EQ(sheet->text(), request.text); // as plain text
    box->setText(u"Vellacor is ahead (60% vs 40%)."_s);
    EXPECT_EQ(sheet->text(), u"Vellacor is ahead (60% vs 40%)."_s);
    EXPECT_EQ(box->text(), u"Vellacor is ahead (60% vs 40%)."_s);
    ASSERT_NE(sheet->defaultButton(), nullptr);
    EXPECT_EQ(sheet->defaultButton()->text(), u"Continue from Vellacor"_s);
    QSignalSpy finished(box.data(), &PresentedMessageBox::finished);
    QTest::keyClick(shown.window.windowHandle(), Qt::Key_Escape);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.front().front().toInt(), 1);
    EXPECT_TRUE(test::waitFor([&] { return box.isNull(); }));

    box = boxes->openOver(shown.host, request);
    QSignalSpy closed(box.data(), &PresentedMessageBox::finished);
    box->close();
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_TRUE(test::waitFor([&] { return box.isNull(); }));
}

} // namespace
} // namespace tobrin

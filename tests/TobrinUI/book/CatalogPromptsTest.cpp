// The message boxes behind the screens' questions.

#include "book/CatalogPrompts.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

ConfirmationRequest purgeQuestion()
{
    ConfirmationRequest request;
    request.title = u"Remove <b>unpinned</b> downloads?"_s;
    request.message = u"Pinned books stay."_s;
    request.confirmText = u"Remove Unpinned Downloads"_s;
    request.destructive = true;
    return request;
}

TEST(CatalogPrompts, aWindowModalQuestionAnswersWithTheButtonClickedAndEscapeCancels)
{
    enum class Reply { confirm, cancel, escape };
    for (const Reply reply : {Reply::confirm, Reply::cancel, Reply::escape}) {
        SCOPED_TRACE(int(reply));
        QWidget window;
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        std::optional<bool> answer;
        CatalogPrompts::standard()->confirm(&window, purgeQuestion(), [&](bool confirmed) { answer = confirmed; });

        auto *box = window.findChild<QMessageBox *>();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return box->isVisible(); }));
        EXPECT_EQ(box->windowModality(), Qt::WindowModal) << "the rest of the application stays usable";
        EXPECT_EQ(box->text(), u"Remove <b>unpinned</b> downloads?"_s);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->informativeText(), u"Pinned books stay."_s);
        QPushButton *confirmButton = nullptr;
        QPushButton *cancelButton = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::DestructiveRole)
                confirmButton = qobject_cast<QPushButton *>(button);
            if (box->buttonRole(button) == QMessageBox::RejectRole)
                cancelButton = qobject_cast<QPushButton *>(button);
        }
        ASSERT_NE(confirmButton, nullptr);
        ASSERT_NE(cancelButton, nullptr);
        EXPECT_EQ(confirmButton->text(), u"Remove Unpinned Downloads"_s);
        EXPECT_EQ(cancelButton->text(), u"Cancel"_s);
        EXPECT_EQ(box->defaultButton(), cancelButton) << "Return does not destroy anything";
        EXPECT_FALSE(answer.has_value());

        if (reply == Reply::escape)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::mouseClick(reply == Reply::confirm ? confirmButton : cancelButton, Qt::LeftButton);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, reply == Reply::confirm);
    }
}

TEST(CatalogPrompts, aQuestionWhoseAskerIsGoneAnswersNothing)
{
    auto window = std::make_unique<QWidget>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    bool answered = false;
    CatalogPrompts::standard()->confirm(window.get(), purgeQuestion(), [&](bool) { answered = true; });
    window.reset(); // the box, a child of the window, goes with it
    QTest::qWait(20);
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace tobrin

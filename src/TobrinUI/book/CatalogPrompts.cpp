#include "book/CatalogPrompts.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace tobrin {

namespace {

class MessageBoxPrompts final : public CatalogPrompts {
public:
    void confirm(QWidget *parent, ConfirmationRequest request, Answer answer) override
    {
        auto *box = new QMessageBox(parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->setIcon(request.destructive ? QMessageBox::Warning : QMessageBox::Question);
        box->setTextFormat(Qt::PlainText);
        box->setText(request.title);
        box->setInformativeText(request.message);
        QPushButton *confirmButton = box->addButton(
            request.confirmText, request.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
        QPushButton *cancelButton = box->addButton(request.cancelText, QMessageBox::RejectRole);
        box->setDefaultButton(cancelButton);
        box->setEscapeButton(cancelButton);
        QPointer<QWidget> asker(parent);
        QObject::connect(box, &QMessageBox::finished, box, [box, confirmButton, asker, answer = std::move(answer)] {
            // Closing the window (or Escape) answers with the cancel button; a box that goes
            // with its asker, without any button, answers nothing.
            QAbstractButton *clicked = box->clickedButton();
            if (clicked && asker && answer)
                answer(clicked == confirmButton);
        });
        box->open();
    }
};

} // namespace

CatalogPrompts::~CatalogPrompts() = default;

std::shared_ptr<CatalogPrompts> CatalogPrompts::standard()
{
    return std::make_shared<MessageBoxPrompts>();
}

} // namespace tobrin

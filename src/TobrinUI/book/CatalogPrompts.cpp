/*
 * Puts CatalogPrompts questions into message boxes: confirm() translates the request, opens the
 * box and returns without waiting, and the box's finished signal later brings the answer.
 */
#include "book/CatalogPrompts.h"

#include "kit/MessageBoxes.h"

#include <QPointer>

namespace tobrin {

namespace {

class MessageBoxPrompts final : public CatalogPrompts {
public:
    void confirm(QWidget *parent, ConfirmationRequest request, Answer answer) override
    {
        MessageBoxRequest box;
        box.icon = request.destructive ? QMessageBox::Warning : QMessageBox::Question;
        box.text = request.title;
        box.informativeText = request.message;
        // The order fixes the indexes used below: 0 confirms, 1 cancels.
        box.buttons = {
            {request.confirmText, request.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole},
            {request.cancelText, QMessageBox::RejectRole}};
        // Enter cancels as well as Escape, so confirming takes a deliberate choice.
        box.defaultButton = 1;
        box.escapeButton = 1;
        PresentedMessageBox *shown = m_boxes->open(parent ? parent->window() : nullptr, std::move(box));
        // The answer needs a parent that is not null and is still alive when the box closes;
        // otherwise `asker` is null and nothing is called.
        QPointer<QWidget> asker(parent);
        QObject::connect(shown, &PresentedMessageBox::finished, shown, [asker, answer = std::move(answer)](int button) {
            // Closing the window (or Escape) answers with the cancel button; a box that goes
            // with its asker, without any button, answers nothing.
            if (button >= 0 && asker && answer)
                answer(button == 0);
        });
    }

private:
    std::shared_ptr<MessageBoxes> m_boxes = MessageBoxes::standard();
};

} // namespace

CatalogPrompts::~CatalogPrompts() = default;

std::shared_ptr<CatalogPrompts> CatalogPrompts::standard()
{
    return std::make_shared<MessageBoxPrompts>();
}

} // namespace tobrin

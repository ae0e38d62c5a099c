#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace tobrin {

// A question with a confirming and a cancelling answer.
struct ConfirmationRequest {
    QString title;
    QString message;
    QString confirmText;
    QString cancelText = QStringLiteral("Cancel");
    // The confirming answer destroys something.
    bool destructive = false;

    bool operator==(const ConfirmationRequest &) const = default;
};

// The questions the screens ask the user. Production shows window-modal message boxes; tests
// put a scripted implementation in their place.
class CatalogPrompts {
public:
    using Answer = std::function<void(bool confirmed)>;

    virtual ~CatalogPrompts();

    // Asks over `parent`'s window without blocking; `answer` is called once, when the question
    // closes, unless `parent` is gone by then.
    virtual void confirm(QWidget *parent, ConfirmationRequest request, Answer answer) = 0;

    // Window-modal message boxes.
    static std::shared_ptr<CatalogPrompts> standard();
};

} // namespace tobrin

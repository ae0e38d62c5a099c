/*
 * Builds the update check's message boxes and opens them without waiting for an answer. A plain
 * notice needs no answer; an offered release reacts later, when its box reports which button was
 * pressed.
 */
#include "shell/UpdateAlerts.h"

#include "kit/MessageBoxes.h"

#include <QApplication>
#include <QDesktopServices>

namespace tobrin {

namespace {

PresentedMessageBox *show(const QString &title, const QString &detail, std::vector<MessageBoxRequest::Button> buttons)
{
    MessageBoxRequest request;
    request.icon = QMessageBox::Information;
    request.title = QStringLiteral("Tobrin");
    request.text = title;
    request.informativeText = detail;
    request.buttons = std::move(buttons);
    // An index into `buttons`, so callers list the main answer first: "OK" or "Open Release Page".
    request.defaultButton = 0;
    return MessageBoxes::standard()->open(QApplication::activeWindow(), std::move(request));
}

} // namespace

void MessageBoxUpdateAlerts::inform(const QString &title, const QString &detail)
{
    show(title, detail, {{QStringLiteral("OK"), QMessageBox::AcceptRole}});
}

void MessageBoxUpdateAlerts::offerRelease(const QString &title, const QString &detail, const QUrl &releasePage)
{
    PresentedMessageBox *box = show(title, detail,
                                    {{QStringLiteral("Open Release Page"), QMessageBox::AcceptRole},
                                     {QStringLiteral("Later"), QMessageBox::RejectRole}});
    // The page is captured by value because this call has returned by the time the user answers.
    QObject::connect(box, &PresentedMessageBox::finished, box, [releasePage](int button) {
        if (button == 0)
            QDesktopServices::openUrl(releasePage);
    });
}

} // namespace tobrin

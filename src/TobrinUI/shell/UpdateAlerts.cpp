#include "shell/UpdateAlerts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace tobrin {

namespace {

QMessageBox *makeBox(const QString &title, const QString &detail)
{
    QWidget *window = QApplication::activeWindow();
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("Tobrin"));
    box->setText(title);
    box->setInformativeText(detail);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}

} // namespace

void MessageBoxUpdateAlerts::inform(const QString &title, const QString &detail)
{
    QMessageBox *box = makeBox(title, detail);
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

void MessageBoxUpdateAlerts::offerRelease(const QString &title, const QString &detail, const QUrl &releasePage)
{
    QMessageBox *box = makeBox(title, detail);
    QPushButton *open = box->addButton(QStringLiteral("Open Release Page"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(open);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [open, releasePage](QAbstractButton *button) {
        if (button == open)
            QDesktopServices::openUrl(releasePage);
    });
    box->open();
}

} // namespace tobrin

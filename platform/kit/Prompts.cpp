#include "Prompts.h"

#include "KitDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

namespace kit {

namespace {

QMessageBox::Icon ToQtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::Exclamation: return QMessageBox::Warning;
    case MessageIcon::Information: break;
    }
    return QMessageBox::Information;
}

class QtPrompts final : public Prompts {
public:
    int Message(const MessageRequest& request) override
    {
        QMessageBox box(ToQtIcon(request.icon), request.caption, request.text, QMessageBox::NoButton,
                        request.owner);
        switch (request.buttons) {
        case MessageButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
        case MessageButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case MessageButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        }
        QCheckBox* doNotShow = nullptr;
        if (request.doNotShowAgain) {
            doNotShow = new QCheckBox(QStringLiteral("Do not show again"), &box);
            box.setCheckBox(doNotShow);
        }
        const int answer = box.exec();
        if (doNotShow)
            *request.doNotShowAgain = doNotShow->isChecked();
        switch (answer) {
        case QMessageBox::Ok: return IDOK;
        case QMessageBox::Yes: return IDYES;
        case QMessageBox::No: return IDNO;
        default: return IDCANCEL;
        }
    }

    QStringList OpenFiles(const FileDialogRequest& request) override
    {
        QFileDialog dialog(request.owner, request.caption, QString(), request.filter);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        dialog.setOption(QFileDialog::HideNameFilterDetails, request.hideFilterDetails);
        if (dialog.exec() != QDialog::Accepted)
            return {};
        return dialog.selectedFiles();
    }

    QString ExistingFolder(QWidget* owner, const QString& title) override
    {
        return QFileDialog::getExistingDirectory(owner, title);
    }

    void OpenUrl(const QUrl& url) override { QDesktopServices::openUrl(url); }

    int ExecModal(QDialog& dialog) override
    {
        if (auto* kitDialog = qobject_cast<KitDialog*>(&dialog))
            return kitDialog->RunModalLoop();
        return dialog.exec();
    }
};

QtPrompts g_qtPrompts;
Prompts* g_current = &g_qtPrompts;

}  // namespace

Prompts::~Prompts() = default;

Prompts& Prompts::Current()
{
    Q_ASSERT_X(!qApp || QThread::currentThread() == qApp->thread(), "Prompts",
               "window interactions belong to the UI thread");
    return *g_current;
}

void Prompts::Install(Prompts* prompts)
{
    g_current = prompts ? prompts : &g_qtPrompts;
}

int ShowMessage(QWidget* owner, const QString& text, const QString& caption, MessageButtons buttons,
                MessageIcon icon)
{
    MessageRequest request;
    request.owner = owner;
    request.text = text;
    request.caption = caption;
    request.buttons = buttons;
    request.icon = icon;
    return Prompts::Current().Message(request);
}

}  // namespace kit

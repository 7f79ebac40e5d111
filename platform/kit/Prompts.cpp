/*
 * Routes every message box, file and folder dialog, modal dialog and URL open through one
 * replaceable Prompts object. The default object drives real Qt dialogs, and a second object
 * answers everything as cancelled once quitting has begun. QtPrompts keeps a stack of guarded
 * pointers to the dialogs whose modal loops are running, so BeginQuit can end them innermost
 * first. After each loop it checks the quit flag, so a dialog ended that way reports IDCANCEL
 * whatever Qt returned. Current chooses the object on every call from two globals, and the quit
 * flag overrides whatever Install set.
 */
#include "Prompts.h"

#include "KitDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <vector>

namespace kit {

namespace {

// Any value with no case of its own falls out of the switch and becomes Information.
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
    // Shows only the requested buttons and runs the box through Run so that BeginQuit can end it.
    // It then maps Qt's StandardButton onto DialogResult, and any other answer becomes IDCANCEL.
    int Message(const MessageRequest& request) override
    {
        QMessageBox box(ToQtIcon(request.icon), request.caption, request.text, QMessageBox::NoButton,
                        request.owner);
        switch (request.buttons) {
        case MessageButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
        case MessageButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case MessageButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        }
        // The check box is parented to box and is deleted with it; the pointer is kept only to
        // read its state after exec.
        QCheckBox* doNotShow = nullptr;
        if (request.doNotShowAgain) {
            doNotShow = new QCheckBox(QStringLiteral("Do not show again"), &box);
            box.setCheckBox(doNotShow);
        }
        const int answer = Run(box, [&box] { return box.exec(); });
        // Tested before the check box is read, so a box ended by quitting leaves the caller's
        // doNotShowAgain flag untouched.
        if (IsQuitting())
            return IDCANCEL;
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
        // ExistingFiles lets the user pick several files and ExistingFile exactly one; both accept
        // only files that exist.
        dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        dialog.setOption(QFileDialog::HideNameFilterDetails, request.hideFilterDetails);
        // Run executes first; even an Accepted dialog yields no paths if quitting began while it
        // was open.
        if (Run(dialog, [&dialog] { return dialog.exec(); }) != QDialog::Accepted || IsQuitting())
            return {};
        return dialog.selectedFiles();
    }

    QString ExistingFolder(QWidget* owner, const QString& title) override
    {
        QFileDialog dialog(owner, title);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (Run(dialog, [&dialog] { return dialog.exec(); }) != QDialog::Accepted || IsQuitting())
            return {};
        // value(0) gives an empty QString when nothing was selected.
        return dialog.selectedFiles().value(0);
    }

    void OpenUrl(const QUrl& url) override { QDesktopServices::openUrl(url); }

    int ExecModal(QDialog& dialog) override
    {
        // A KitDialog runs its own modal loop; any other dialog uses QDialog::exec.
        auto* kitDialog = qobject_cast<KitDialog*>(&dialog);
        const int result =
            Run(dialog, [&dialog, kitDialog] { return kitDialog ? kitDialog->RunModalLoop() : dialog.exec(); });
        return IsQuitting() ? IDCANCEL : result;
    }

    // Pointers nulled by a dialog's destruction are skipped. KitDialogs end with IDCANCEL and
    // plain dialogs with Rejected; callers then report IDCANCEL anyway because IsQuitting is set.
    void EndOpenWindows() override
    {
        // Innermost first, so each loop returns to one that is already told to end.
        for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
            QDialog* dialog = it->data();
            if (!dialog)
                continue;
            const bool ours = qobject_cast<KitDialog*>(dialog) != nullptr;
            dialog->done(ours ? static_cast<int>(IDCANCEL) : static_cast<int>(QDialog::Rejected));
        }
    }

private:
    // Pushes the dialog for exactly as long as its loop runs, so nested dialogs stack in the same
    // order as their loops.
    template <typename Exec>
    int Run(QDialog& dialog, Exec exec)
    {
        m_open.emplace_back(&dialog);
        const int result = exec();
        m_open.pop_back();
        return result;
    }

    // QPointer turns null when its dialog is destroyed, which EndOpenWindows relies on.
    std::vector<QPointer<QDialog>> m_open;
};

// What every window interaction answers while the program quits.
class QuittingPrompts final : public Prompts {
public:
    int Message(const MessageRequest&) override { return IDCANCEL; }
    QStringList OpenFiles(const FileDialogRequest&) override { return {}; }
    QString ExistingFolder(QWidget*, const QString&) override { return {}; }
    void OpenUrl(const QUrl&) override {}
    int ExecModal(QDialog&) override { return IDCANCEL; }
};

QtPrompts g_qtPrompts;
QuittingPrompts g_quittingPrompts;
// After Install this may point at an object owned by the caller, which must outlive its use here.
Prompts* g_current = &g_qtPrompts;
// Set by BeginQuit; nothing in this file clears it.
bool g_quitting = false;

}  // namespace

Prompts::~Prompts() = default;

Prompts& Prompts::Current()
{
    // The assertion also passes before any application object exists.
    Q_ASSERT_X(!qApp || QThread::currentThread() == qApp->thread(), "Prompts",
               "window interactions belong to the UI thread");
    // The quit flag takes precedence over any installed implementation.
    return g_quitting ? g_quittingPrompts : *g_current;
}

void Prompts::Install(Prompts* prompts)
{
    g_current = prompts ? prompts : &g_qtPrompts;
}

void Prompts::BeginQuit()
{
    // A second call returns at once, so open windows are not ended twice.
    if (g_quitting)
        return;
    g_quitting = true;
    // Called on the installed object, not the quitting one, so a scripted implementation ends its
    // own windows.
    g_current->EndOpenWindows();
}

bool Prompts::IsQuitting()
{
    return g_quitting;
}

// Sets no doNotShowAgain pointer, so these boxes never carry the check box.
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

#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QDialog;
class QWidget;

namespace kit {

// Answers of a message box or modal dialog, with the window system's values.
enum DialogResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageIcon { Information, Question, Exclamation };

struct MessageRequest {
    QWidget* owner = nullptr;
    QString text;
    QString caption;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::Information;
    // When set, the box carries a "Do not show again" check box whose state is written here.
    bool* doNotShowAgain = nullptr;
};

struct FileDialogRequest {
    QWidget* owner = nullptr;
    QString caption;
    QString filter;      // Qt form: "Description (patterns)"
    bool multiple = false;
    // Show only the description, not the patterns after it.
    bool hideFilterDetails = false;
};

// Every window interaction that a test must be able to answer goes through this one seam: message
// boxes, file and folder dialogs, modal dialogs of our own and opening a URL. The program uses the
// Qt implementation; tests install a scripted one. Calls must be made on the UI thread.
//
// Once the program quits without waiting for the user (BeginQuit), every interaction answers at
// once as cancelled (IDCANCEL, no path, no URL opened), and those still open end the same way.
class Prompts {
public:
    virtual ~Prompts();

    virtual int Message(const MessageRequest& request) = 0;
    // Paths chosen, empty when the dialog was cancelled.
    virtual QStringList OpenFiles(const FileDialogRequest& request) = 0;
    virtual QString ExistingFolder(QWidget* owner, const QString& title) = 0;
    virtual void OpenUrl(const QUrl& url) = 0;
    // Runs a dialog of ours modally and returns the result it ended with.
    virtual int ExecModal(QDialog& dialog) = 0;
    // Ends every window that this implementation has open, as cancelled.
    virtual void EndOpenWindows() {}

    // The installed implementation; while quitting, one that answers everything as cancelled.
    static Prompts& Current();
    // Replaces the implementation; nullptr restores the Qt one. The caller keeps ownership.
    static void Install(Prompts* prompts);
    // From now on for the rest of the process: open windows end as cancelled, new ones are refused.
    static void BeginQuit();
    static bool IsQuitting();
};

int ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                MessageButtons buttons = MessageButtons::Ok, MessageIcon icon = MessageIcon::Information);

}  // namespace kit

#pragma once

#include "Prompts.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <vector>

// The test side of the window-interaction seam: it answers in the order scripted, records what
// was shown, and fails the test on a window that was not expected. Installs itself for its life.
class ScriptedPrompts final : public kit::Prompts {
public:
    enum class Kind { Message, OpenFiles, Folder, Modal };

    struct Shown {
        Kind kind;
        QString text;     // message text, or the dialog's class name for a modal dialog
        QString caption;  // message caption, file dialog filter, folder browser title
        kit::MessageButtons buttons = kit::MessageButtons::Ok;
        kit::MessageIcon icon = kit::MessageIcon::Information;
        QString ownerName;  // objectName of the owner window, empty for none
        bool offeredDoNotShowAgain = false;
        bool onUiThread = true;
        bool hidesFilterDetails = false;  // a file dialog asked to show the filter's description only
    };

    using ModalScript = std::function<int(QDialog&)>;

    ScriptedPrompts();
    ~ScriptedPrompts() override;
    ScriptedPrompts(const ScriptedPrompts&) = delete;
    ScriptedPrompts& operator=(const ScriptedPrompts&) = delete;

    // The next message box is answered with `answer` (kit::IDOK, IDYES, ...).
    ScriptedPrompts& AnswerMessage(int answer = kit::IDOK, bool doNotShowAgain = false);
    ScriptedPrompts& AnswerOpenFiles(QStringList paths);
    ScriptedPrompts& AnswerFolder(QString path);
    // The next modal dialog of ours is handed to `script`, shown but without a loop of its own;
    // the script drives it and its answer is the dialog's result.
    ScriptedPrompts& AnswerModal(ModalScript script);

    const std::vector<Shown>& shown() const { return m_shown; }
    QStringList MessageTexts() const;
    const std::vector<QUrl>& openedUrls() const { return m_urls; }
    void ClearRecord();

    int Message(const kit::MessageRequest& request) override;
    QStringList OpenFiles(const kit::FileDialogRequest& request) override;
    QString ExistingFolder(QWidget* owner, const QString& title) override;
    void OpenUrl(const QUrl& url) override;
    int ExecModal(QDialog& dialog) override;

private:
    struct Answer {
        Kind kind;
        int result = kit::IDOK;
        bool doNotShowAgain = false;
        QStringList paths;
        ModalScript script;
    };
    // The next answer when it is of `kind`; records a failure otherwise.
    bool TakeAnswer(Kind kind, const QString& what, Answer& answer);

    std::deque<Answer> m_answers;
    std::vector<Shown> m_shown;
    std::vector<QUrl> m_urls;
};

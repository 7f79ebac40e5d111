#include "ScriptedPrompts.h"

#include "UiThread.h"

#include <QDialog>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

QString OwnerName(const QWidget* owner)
{
    // A null owner gives an empty name, which is what Shown::ownerName holds for "none".
    return owner ? owner->objectName() : QString();
}

const char* KindName(ScriptedPrompts::Kind kind)
{
    switch (kind) {
    case ScriptedPrompts::Kind::Message: return "message box";
    case ScriptedPrompts::Kind::OpenFiles: return "file dialog";
    case ScriptedPrompts::Kind::Folder: return "folder browser";
    case ScriptedPrompts::Kind::Modal: return "modal dialog";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

}  // namespace

ScriptedPrompts::ScriptedPrompts()
{
    kit::Prompts::Install(this);
}

ScriptedPrompts::~ScriptedPrompts()
{
    kit::Prompts::Install(nullptr);
    // Each answer still queued here is a window the test scripted but the code never opened, and
    // each one is reported on its own.
    for (const Answer& answer : m_answers)
        ADD_FAILURE() << "a scripted " << KindName(answer.kind) << " was never shown";
}

ScriptedPrompts& ScriptedPrompts::AnswerMessage(int answer, bool doNotShowAgain)
{
    // A message answer carries the button result and the checkbox state; its paths and script stay
    // empty.
    m_answers.push_back({Kind::Message, answer, doNotShowAgain, {}, {}});
    return *this;
}

ScriptedPrompts& ScriptedPrompts::AnswerOpenFiles(QStringList paths)
{
    m_answers.push_back({Kind::OpenFiles, kit::IDOK, false, std::move(paths), {}});
    return *this;
}

ScriptedPrompts& ScriptedPrompts::AnswerFolder(QString path)
{
    // The folder is stored as a one-element path list, which ExistingFolder reads back as element
    // 0.
    m_answers.push_back({Kind::Folder, kit::IDOK, false, {std::move(path)}, {}});
    return *this;
}

ScriptedPrompts& ScriptedPrompts::AnswerModal(ModalScript script)
{
    m_answers.push_back({Kind::Modal, kit::IDOK, false, {}, std::move(script)});
    return *this;
}

QStringList ScriptedPrompts::MessageTexts() const
{
    QStringList texts;
    for (const Shown& shown : m_shown) {
        if (shown.kind == Kind::Message)
            texts << shown.text;
    }
    return texts;
}

void ScriptedPrompts::ClearRecord()
{
    // Queued answers are kept, so a test can reset what it checks partway through without losing
    // the rest of its script.
    m_shown.clear();
    m_urls.clear();
}

bool ScriptedPrompts::TakeAnswer(Kind kind, const QString& what, Answer& answer)
{
    // Only the front answer is considered. With [Folder, Message] queued, a message box fails
    // here, and the Folder answer stays queued for the next caller or the destructor to report.
    if (m_answers.empty() || m_answers.front().kind != kind) {
        ADD_FAILURE() << "unexpected " << KindName(kind) << ": " << what.toStdString();
        return false;
    }
    answer = std::move(m_answers.front());
    m_answers.pop_front();
    return true;
}

int ScriptedPrompts::Message(const kit::MessageRequest& request)
{
    // The prompt is recorded before matching, so an unexpected box still appears in shown() and
    // MessageTexts().
    Shown shown{Kind::Message, request.text, request.caption, request.buttons, request.icon,
                OwnerName(request.owner), request.doNotShowAgain != nullptr, kit::IsUiThread(), false};
    m_shown.push_back(shown);
    EXPECT_TRUE(shown.onUiThread) << "message box shown off the UI thread: " << request.text.toStdString();
    Answer answer;
    if (!TakeAnswer(Kind::Message, request.text, answer))
        return kit::IDCANCEL;
    // The scripted checkbox state is written only when the caller offered the checkbox.
    if (request.doNotShowAgain)
        *request.doNotShowAgain = answer.doNotShowAgain;
    return answer.result;
}

QStringList ScriptedPrompts::OpenFiles(const kit::FileDialogRequest& request)
{
    // The file dialog's caption goes in the text slot and its filter in the caption slot; the
    // buttons and icon are placeholders.
    m_shown.push_back({Kind::OpenFiles, request.caption, request.filter, kit::MessageButtons::Ok,
                       kit::MessageIcon::Information, OwnerName(request.owner), false, kit::IsUiThread(),
                       request.hideFilterDetails});
    Answer answer;
    if (!TakeAnswer(Kind::OpenFiles, request.filter, answer))
        return {};
    return answer.paths;
}

QString ScriptedPrompts::ExistingFolder(QWidget* owner, const QString& title)
{
    m_shown.push_back({Kind::Folder, QString(), title, kit::MessageButtons::Ok, kit::MessageIcon::Information,
                       OwnerName(owner), false, kit::IsUiThread(), false});
    Answer answer;
    if (!TakeAnswer(Kind::Folder, title, answer))
        return {};
    return answer.paths.value(0);
}

void ScriptedPrompts::OpenUrl(const QUrl& url)
{
    // URLs are only recorded and never matched against answers, so opening one never fails a test.
    m_urls.push_back(url);
}

int ScriptedPrompts::ExecModal(QDialog& dialog)
{
    const QString className = QString::fromLatin1(dialog.metaObject()->className());
    m_shown.push_back({Kind::Modal, className, QString(), kit::MessageButtons::Ok, kit::MessageIcon::Information,
                       OwnerName(dialog.parentWidget()), false, kit::IsUiThread(), false});
    Answer answer;
    if (!TakeAnswer(Kind::Modal, className, answer))
        return kit::IDCANCEL;
    // The result is reset before the script runs. The dialog is shown without its own event loop,
    // and the script's return value, not dialog.result(), is returned.
    dialog.setResult(0);
    dialog.show();
    const int scripted = answer.script(dialog);
    dialog.hide();
    return scripted;
}

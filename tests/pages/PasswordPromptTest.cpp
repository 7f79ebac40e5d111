/*
 * Tests the password prompt by opening it for real over an encrypted PDF. SetUp writes a plain
 * PDF, encrypts it with AES-256 using the user password "secret" and the owner password "boss",
 * and points theApp.m_strCurrentFilePath at the result. Run queues a script with ScriptedPrompts
 * and then calls DoModal, so the script runs inside the modal loop and drives the dialog. The
 * tests cover the widgets' opening state, the messages for empty and wrong passwords, acceptance
 * of either password, Cancel, and a damaged file.
 */
#include "PDFFilePasswordDlg.h"
#include "PdfFixtures.h"
#include "SealkitProjApp.h"
#include "ScriptedPrompts.h"
#include "TestUtil.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class PasswordPrompt : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString folder = TestFolder(QStringLiteral("in"));
        const QString plain = PdfFixtures::WritePdf(folder + QStringLiteral("/plain.pdf"));
        theApp.m_strCurrentFilePath = folder + QStringLiteral("/locked.pdf");
        // ASSERT in SetUp ends the test before any dialog opens when the encrypted fixture cannot
        // be made.
        ASSERT_TRUE(PdfFixtures::Encrypt(plain, theApp.m_strCurrentFilePath, PdfFixtures::Cipher::Aes256,
                                         QStringLiteral("secret"), QStringLiteral("boss")));
    }
    // Opens the prompt modally; `script` drives it.
    int Run(const std::function<void(QDialog&)>& script)
    {
        // The answer must be queued before DoModal, which blocks until the dialog closes.
        // Capturing `script` by reference holds because Run does not return before DoModal does.
        prompts.AnswerModal([&script](QDialog& prompt) {
            script(prompt);
            return prompt.result();
        });
        CPDFFilePasswordDlg dialog;
        return dialog.DoModal();
    }
    // setText changes the edit without any key events, so the dialog checks the password only when
    // OK is clicked.
    static void TypeAndOk(QDialog& prompt, const QString& password)
    {
        Child<QLineEdit>(prompt, "m_editPassword")->setText(password);
        Child<QPushButton>(prompt, "m_btnOK")->click();
    }

    // Each test gets a fresh record, and shown() lists the prompt itself first, followed by every
    // message box it raised.
    ScriptedPrompts prompts;
};

}  // namespace

TEST_F(PasswordPrompt, OpensMaskedWithThePathAndTheFocusOnOk)
{
    Run([](QDialog& prompt) {
        EXPECT_EQ(Child<QLineEdit>(prompt, "m_editFilePath")->text(), theApp.m_strCurrentFilePath);
        EXPECT_TRUE(Child<QLineEdit>(prompt, "m_editFilePath")->isReadOnly());
        auto* password = Child<QLineEdit>(prompt, "m_editPassword");
        auto* hide = Child<QCheckBox>(prompt, "m_chkHidePassword");
        EXPECT_TRUE(hide->isChecked());
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        // Unticking the hide box must switch the edit to plain text at once.
        hide->click();
        EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
        // Focus starts on OK, which is why a Return key press later acts as an OK press.
        EXPECT_EQ(prompt.focusWidget(), Child<QPushButton>(prompt, "m_btnOK"));
        Child<QPushButton>(prompt, "m_btnCancel")->click();
    });
}

TEST_F(PasswordPrompt, RefusesAnEmptyOrWrongPasswordAndAcceptsTheRightOne)
{
    const int result = Run([this](QDialog& prompt) {
        // Each message box the dialog raises needs one queued answer, so one is queued before
        // every press that should be refused.
        prompts.AnswerMessage();
        QTest::keyClick(prompt.focusWidget(), Qt::Key_Return);  // Enter on OK with nothing typed
        // A result of 0 after the press means the dialog is still open.
        EXPECT_EQ(prompt.result(), 0);
        prompts.AnswerMessage();
        TypeAndOk(prompt, QStringLiteral("wrong"));
        EXPECT_EQ(prompt.result(), 0);
        // After a refusal the typed text stays in both the app field and the edit.
        EXPECT_EQ(theApp.m_strFilePassword, QStringLiteral("wrong")) << "kept whatever the engine said";
        EXPECT_EQ(Child<QLineEdit>(prompt, "m_editPassword")->text(), QStringLiteral("wrong"));
        QTest::keyClick(Child<QLineEdit>(prompt, "m_editPassword"), Qt::Key_Return);
        QTest::keyClick(&prompt, Qt::Key_Escape);
        EXPECT_EQ(prompt.result(), 0) << "Enter in the edit and Escape do nothing";
        TypeAndOk(prompt, QStringLiteral("secret"));
    });
    EXPECT_EQ(result, kit::IDOK);
    EXPECT_EQ(theApp.m_strFilePassword, QStringLiteral("secret"));
    // Three records: index 0 is the prompt, and indices 1 and 2 are the empty-password and
    // wrong-password messages.
    ASSERT_EQ(prompts.shown().size(), 3u);  // the prompt and two messages
    EXPECT_EQ(prompts.shown()[1].text, QStringLiteral("Please enter password."));
    EXPECT_EQ(prompts.shown()[1].icon, kit::MessageIcon::Exclamation);
    EXPECT_EQ(prompts.shown()[1].ownerName, QStringLiteral("CPDFFilePasswordDlg"));
    EXPECT_EQ(prompts.shown()[2].text, QStringLiteral("Invalid password."));
    EXPECT_EQ(prompts.shown()[2].icon, kit::MessageIcon::Information);
    EXPECT_EQ(prompts.shown()[2].caption, QStringLiteral("Brelvo Sealkit(Demo) v18.0"));
}

TEST_F(PasswordPrompt, TheOwnerPasswordOpensTooAndCancelGivesNothing)
{
    EXPECT_EQ(Run([](QDialog& prompt) { TypeAndOk(prompt, QStringLiteral("boss")); }), kit::IDOK);
    // Clearing first shows that Cancel writes nothing, rather than leaving the earlier value in
    // place.
    theApp.m_strFilePassword.clear();
    EXPECT_EQ(Run([](QDialog& prompt) { Child<QPushButton>(prompt, "m_btnCancel")->click(); }), kit::IDCANCEL);
    EXPECT_TRUE(theApp.m_strFilePassword.isEmpty());
}

TEST_F(PasswordPrompt, AnUnreadableFileEndsThePromptWithoutAMessage)
{
    // Truncating to 40 bytes leaves a file the engine cannot read.
    QFile::resize(theApp.m_strCurrentFilePath, 40);  // damaged beyond repair
    EXPECT_EQ(Run([](QDialog& prompt) { TypeAndOk(prompt, QStringLiteral(" ")); }), kit::IDOK);
    EXPECT_EQ(theApp.m_strFilePassword, QStringLiteral(" "));
    // Only the prompt is recorded, so OK closes the dialog with IDOK and stores the single space
    // without raising any message.
    EXPECT_EQ(prompts.shown().size(), 1u);
}

// Drives the real wizard offscreen, page by page, the way a user does: the main page opened as
// the program opens it, buttons clicked, modal windows answered through the scripted seam.
#pragma once

#include "ApplicationWindows.h"
#include "MultipleFilesDlg.h"
#include "PDFDestinationPathDlg.h"
#include "PDFFileInfoDlg.h"
#include "PDFMultipleFileDesPathDlg.h"
#include "PdfFixtures.h"
#include "SealkitProjApp.h"
#include "SealkitProjDlg.h"
#include "ScriptedPrompts.h"
#include "SecuritySettingsDlg.h"
#include "TestUtil.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

struct SecurityChoice {
    QString owner = QStringLiteral("owner-pass");
    QString user;  // empty: no user password
    int level = ENCRYPTION_40BIT;
    // Names of the permission boxes to tick.
    QStringList permissions;
};

class WizardDriver {
public:
    WizardDriver()
    {
        theApp.SetWindows(&m_windows);
        theApp.SetMainWindow(&mainPage);
        mainPage.Create();
        mainPage.show();
    }

    // The newest page of that class: every Next builds a fresh one.
    template <typename Page>
    Page* Newest()
    {
        const QList<Page*> pages = mainPage.findChildren<Page*>();
        return pages.isEmpty() ? nullptr : pages.last();
    }

    static void Click(QWidget* page, const char* button) { Child<QAbstractButton>(*page, button)->click(); }
    static void Type(QWidget* page, const char* edit, const QString& text)
    {
        Child<QLineEdit>(*page, edit)->setText(text);
    }

    // Main page Next with the single-file choice and this path.
    void NextWithFile(const QString& path)
    {
        Type(&mainPage, "m_editFilePath", path);
        Click(&mainPage, "m_btnNext");
    }

    // Main page Next with the list choice: the file list page.
    CMultipleFilesDlg* NextWithList()
    {
        Click(&mainPage, "m_radioMultipleFiles");
        Click(&mainPage, "m_btnNext");
        return Newest<CMultipleFilesDlg>();
    }

    void ChooseSecurity(CSecuritySettingsDlg* page, const SecurityChoice& choice)
    {
        Type(page, "m_editOwnerPassword", choice.owner);
        auto* requireUser = Child<QCheckBox>(*page, "m_chkRequireUserPassword");
        if (requireUser->isChecked() != !choice.user.isEmpty())
            requireUser->click();
        Type(page, "m_editUserPassword", choice.user);
        SelectLevel(page, choice.level);
        for (const QString& name : choice.permissions) {
            auto* box = Child<QCheckBox>(*page, name.toLatin1().constData());
            if (!box->isChecked())
                box->click();
        }
    }

    static void SelectLevel(CSecuritySettingsDlg* page, int level)
    {
        auto* combo = Child<QComboBox>(*page, "m_comboEncryptionLevel");
        combo->setCurrentIndex(level);
        emit combo->activated(level);
    }

    // Protect on the output page, answering the run's final message; waits for the run's end.
    void ProtectAndWait(CPDFDestinationPathDlg* page)
    {
        prompts.AnswerMessage();
        Click(page, "m_btnProtect");
        EXPECT_TRUE(WaitForWorkers()) << "the run did not end";
    }

    // From the main page to the output page of a file that opens without a password.
    CPDFDestinationPathDlg* ReachOutputPage(const QString& input, const SecurityChoice& choice)
    {
        NextWithFile(input);
        auto* details = Newest<CPDFFileInfoDlg>();
        if (!details)
            return nullptr;
        Click(details, "m_btnNext");
        auto* settings = Newest<CSecuritySettingsDlg>();
        ChooseSecurity(settings, choice);
        Click(settings, "m_btnNext");
        return Newest<CPDFDestinationPathDlg>();
    }

    ScriptedPrompts prompts;
    CApplicationWindows m_windows;
    CSealkitProjDlg mainPage;
};

// A protected input's password prompt answered with each password in turn; the last one is
// expected to be accepted.
inline ScriptedPrompts::ModalScript TypePasswords(ScriptedPrompts& prompts, QStringList passwords)
{
    return [&prompts, passwords](QDialog& prompt) {
        for (qsizetype i = 0; i < passwords.size(); ++i) {
            if (i + 1 < passwords.size())
                prompts.AnswerMessage();  // "Invalid password."
            Child<QLineEdit>(prompt, "m_editPassword")->setText(passwords[i]);
            Child<QAbstractButton>(prompt, "m_btnOK")->click();
        }
        return prompt.result();
    };
}

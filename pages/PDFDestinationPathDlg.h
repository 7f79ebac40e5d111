/*
 * Holds the single-file output page's state: the input's paths, password, version, dates and
 * encryption flag copied by OnInitDialog, and the output folder and name set by Protect. The
 * protection run reads all of it through the ISingleFileProtectionPage getters.
 */
#pragma once

#include "OutputFolder.h"
#include "ProtectSingleFile.h"
#include "WizardPage.h"

#include <memory>

namespace Ui {
class CPDFDestinationPathDlg;
}

// The last page of the single-file flow: the output's document information, folder and file name;
// Protect picks a free output path and starts the protection run.
class CPDFDestinationPathDlg : public CWizardPage, public ISingleFileProtectionPage {
    Q_OBJECT
public:
    explicit CPDFDestinationPathDlg(QWidget* parent);
    ~CPDFDestinationPathDlg() override;

    // What the protection run reads and drives.
    QString InputFilePath() const override { return m_strInputFilePath; }
    QString OriginalFilePath() const override { return m_strOriginalFilePath; }
    // Only the value 1 counts as encrypted, the same test OnInitDialog uses to choose the
    // decrypted copy.
    bool IsEncrypted() const override { return m_bEncrypted == 1; }
    QString InputPassword() const override { return m_strPassword; }
    QString PdfVersion() const override { return m_strPdfVersion; }
    QString CreationDate() const override { return m_strCreationDate; }
    QString ModificationDate() const override { return m_strModificationDate; }
    COutputFolder& OutputFolder() override { return m_outputFolder; }
    QString OutputFileName() const override { return m_strOutputFileName; }
    QString InformationText(int key) override;
    void EnableEditControls(bool enable) override;
    void ShowRunning(bool running) override;
    void SetStatusText(const QString& text) override;
    QWidget* MessageOwner() override { return this; }

protected:
    bool OnInitDialog() override;

private:
    void OnBnClickedProtect();
    void OnBnClickedBrowseFolder();

    std::unique_ptr<Ui::CPDFDestinationPathDlg> ui;
    // Opened by Protect and kept open for the run, so the copy is written into this held folder.
    COutputFolder m_outputFolder;
    // The name as typed, with ".pdf" appended when it was missing.
    QString m_strOutputFileName;
    QString m_strPdfVersion;
    QString m_strModificationDate;
    QString m_strCreationDate;
    int m_bEncrypted = 0;
    QString m_strPassword;
    // The decrypted copy when the input is encrypted; otherwise the same path as
    // m_strOriginalFilePath.
    QString m_strInputFilePath;
    QString m_strOriginalFilePath;
};

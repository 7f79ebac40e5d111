#pragma once

#include "ProtectMultipleFiles.h"
#include "WizardPage.h"

#include <memory>

class QCheckBox;
class QLineEdit;

namespace Ui {
class CPDFMultipleFileDesPathDlg;
}

// The last page of the batch flow: field by field, each copy keeps its input's own information or
// takes the text typed here; the output folder; Protect runs the batch with progress and Stop.
class CPDFMultipleFileDesPathDlg : public CWizardPage, public IMultipleFilesProtectionPage {
    Q_OBJECT
public:
    explicit CPDFMultipleFileDesPathDlg(QWidget* parent);
    ~CPDFMultipleFileDesPathDlg() override;

    // What the batch run reads and drives.
    QString OutputFolder() const override { return m_strOutputFolder; }
    QString GetFileNameFromPath(const QString& path) const override;
    InformationChoice ReadInformationChoice() override;
    void ShowFileInHand(int number, int count, const QString& path) override;
    void EndRun(int count, const QString& currentFileText) override;
    QWidget* MessageOwner() override { return this; }

    // Enables or disables the folder edit and the information edits whose "Default" box is not
    // ticked; an edit whose box is ticked stays disabled.
    void EnableEditControls(bool enable);

protected:
    bool OnInitDialog() override;

private:
    struct InformationField {
        QCheckBox* keepOwn;
        QLineEdit* text;
    };
    std::array<InformationField, 5> InformationFields() const;

    void OnBnClickedProtect();
    void OnBnClickedBrowseFolder();
    void OnBnClickedDefault(const InformationField& field);

    std::unique_ptr<Ui::CPDFMultipleFileDesPathDlg> ui;
    QString m_strOutputFolder;
};

#pragma once

#include "KitDialog.h"
#include "Prompts.h"

#include <QString>

#include <memory>

namespace Ui {
class CPDFFilePasswordDlg;
}

// Asks for the open password of the protected file in theApp.m_strCurrentFilePath and tests it at
// once. Ends with IDOK once a password is accepted (left in theApp.m_strFilePassword), or IDCANCEL.
class CPDFFilePasswordDlg : public kit::KitDialog {
    Q_OBJECT
public:
    // `pathToOpen`, when given, is where the password is tested: the same file reached through a
    // folder the caller holds open, so a folder swapped since cannot send the test elsewhere.
    explicit CPDFFilePasswordDlg(QWidget* parent = nullptr, QString pathToOpen = QString());
    ~CPDFFilePasswordDlg() override;

protected:
    bool OnInitDialog() override;
    void OnCancelCommand() override;

private:
    void OnBnClickedOk();
    void OnBnClickedCancel();
    void OnBnClickedHidePassword();
    int Message(const QString& text, kit::MessageIcon icon);

    std::unique_ptr<Ui::CPDFFilePasswordDlg> ui;
    QString m_pathToOpen;
};

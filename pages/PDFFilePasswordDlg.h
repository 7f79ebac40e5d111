#pragma once

#include "KitDialog.h"
#include "Prompts.h"

#include <memory>

namespace Ui {
class CPDFFilePasswordDlg;
}

// Asks for the open password of the protected file in theApp.m_strCurrentFilePath and tests it at
// once. Ends with IDOK once a password is accepted (left in theApp.m_strFilePassword), or IDCANCEL.
class CPDFFilePasswordDlg : public kit::KitDialog {
    Q_OBJECT
public:
    explicit CPDFFilePasswordDlg(QWidget* parent = nullptr);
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
};

#pragma once

#include "WizardPage.h"

#include <memory>

namespace Ui {
class CPDFFileInfoDlg;
}

// Shows the analysed file's details read-only and writes them to the log as its description.
class CPDFFileInfoDlg : public CWizardPage {
    Q_OBJECT
public:
    explicit CPDFFileInfoDlg(QWidget* parent);
    ~CPDFFileInfoDlg() override;

protected:
    bool OnInitDialog() override;

private:
    void OnBnClickedNext();

    std::unique_ptr<Ui::CPDFFileInfoDlg> ui;
};

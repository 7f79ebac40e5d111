#pragma once

#include "WizardPage.h"

#include <memory>

namespace Ui {
class CSealkitProjDlg;
}

// The main page and main window: choose one PDF file (typed or browsed) or a list of files.
class CSealkitProjDlg : public CWizardPage {
    Q_OBJECT
public:
    explicit CSealkitProjDlg(QWidget* parent = nullptr);
    ~CSealkitProjDlg() override;

protected:
    bool OnInitDialog() override;

private:
    void OnBnClickedNext();
    void OnBnClickedSingleFile();
    void OnBnClickedMultipleFiles();
    void OnBnClickedBrowseFile();
    // Next with the single-file choice: analyse the file and open its details page.
    void AnalyseSingleFile();

    std::unique_ptr<Ui::CSealkitProjDlg> ui;
};

#pragma once

#include "FileListModel.h"
#include "FileListWorkers.h"
#include "WizardPage.h"

#include <atomic>
#include <memory>

namespace Ui {
class CMultipleFilesDlg;
}

// The batch's list of files: added from the open dialog or found by searching a folder tree (both
// on a worker, with Stop), removed by selection or all at once; Next goes on to the settings.
class CMultipleFilesDlg : public CWizardPage, public IFileListPage {
    Q_OBJECT
public:
    explicit CMultipleFilesDlg(QWidget* parent);
    ~CMultipleFilesDlg() override;

    // What the add and search workers reach.
    CFileListModel& FileList() override { return m_fileList; }
    std::atomic<bool>& SkipProtectedFiles() override { return m_bSkipProtectedFiles; }
    int RunPasswordPrompt(const QString& pathToOpen) override;
    void ShowProgress(const FileListRows& newRows, int position, bool revealLastRow) override;
    void EndListWork() override;
    QWidget* MessageOwner() override { return this; }

protected:
    bool OnInitDialog() override;

private:
    void OnBnClickedNext();
    void OnBnClickedAddFiles();
    void OnBnClickedSearchFiles();
    void OnBnClickedRemove();
    void OnBnClickedRemoveAll();
    // Shows a worker's run: the wait hint, Stop and the bar (0..0 moves without a position), and
    // raises the busy flag before the worker starts.
    void BeginListWork(int total);
    void SetHint(const QString& text);
    void SetCountLine(const QString& text);

    std::unique_ptr<Ui::CMultipleFilesDlg> ui;
    CFileListModel m_fileList;
    std::atomic<bool> m_bSkipProtectedFiles{false};
};

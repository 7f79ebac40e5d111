#pragma once

#include "FileListModel.h"

#include <QString>
#include <QStringList>

#include <atomic>

class QWidget;

// The file list page as the add and search workers see it. FileList().Contains and
// SkipProtectedFiles may be used from the worker; every other call is made on the UI thread.
class IFileListPage {
public:
    virtual ~IFileListPage() = default;

    virtual CFileListModel& FileList() = 0;
    // Set when the user chose to leave protected files out without being asked; the add run clears
    // it as it begins, a folder search never does.
    virtual std::atomic<bool>& SkipProtectedFiles() = 0;
    // Runs the password prompt for theApp.m_strCurrentFilePath, testing the password on the file at
    // `pathToOpen` (that file, reached through the folder the worker holds); answers kit::IDOK once a
    // password was accepted, which is then in theApp.m_strFilePassword.
    virtual int RunPasswordPrompt(const QString& pathToOpen) = 0;
    // Files accepted since the last call go to the end of the list. A position of 0 or more moves
    // the progress bar there; `revealLastRow` scrolls the last row into view.
    virtual void ShowProgress(const FileListRows& newRows, int position, bool revealLastRow) = 0;
    // The run's end: Stop and the bar hidden, the busy flag lowered, both lines refreshed and the
    // count logged.
    virtual void EndListWork() = 0;
    // The owner of the page's message boxes.
    virtual QWidget* MessageOwner() = 0;
};

// Takes the files chosen in the open dialog, in order: a file already listed is named (until the
// user silences that for the run), a vanished one is skipped, every other one is probed and listed
// with its password. The caller has raised the busy flag and shown the run. Ends with EndListWork,
// whatever happens.
void AddFilesThreadProc(IFileListPage& page, const QStringList& paths);

// Walks the folder and every folder below it in name order, hidden ones included, and probes each
// file whose name ends in ".pdf" (any letter case) that is not listed yet. Linked folders are not
// entered, so the walk always ends, and any depth of folders is walked. The caller has raised the
// busy flag and shown the run. Ends with EndListWork, whatever happens.
void SearchFolderThreadProc(IFileListPage& page, const QString& folder);

// True for a file name the folder search takes: the text after its last dot is "pdf", any case.
bool HasPdfExtension(const QString& fileName);

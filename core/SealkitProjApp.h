#pragma once

#include "PDFFileDetails.h"
#include "RunLogFile.h"
#include "WorkerThreads.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

class CFileListModel;
class CSingleInstanceGuard;
class QWidget;

enum FileMode : int { FILE_MODE_SINGLE = 1, FILE_MODE_MULTIPLE = 2 };

enum EncryptionLevel : int {
    ENCRYPTION_40BIT = 0,
    ENCRYPTION_128BIT_RC4 = 1,
    ENCRYPTION_128BIT_AES = 2,
    ENCRYPTION_256BIT_RC4 = 3,
    ENCRYPTION_256BIT_AES = 4,
};

// The windows that the application object opens. The pages layer provides them, so the
// application object does not depend on the pages.
class IApplicationWindows {
public:
    virtual ~IApplicationWindows() = default;
    // Constructs the main page, makes it the main window and runs it modally until the program
    // is asked to quit.
    virtual void RunMainPage() = 0;
    virtual void RunAboutBox() = 0;
};

// The one application object, `theApp`: the state that every page and worker shares, start-up,
// the exit clean-up and the Help-menu actions.
class CSealkitProjApp {
public:
    CSealkitProjApp();
    ~CSealkitProjApp();
    CSealkitProjApp(const CSealkitProjApp&) = delete;
    CSealkitProjApp& operator=(const CSealkitProjApp&) = delete;

    // Start-up after the framework exists: the soft open-file limit raised to the hard one, look,
    // settings identity, the single-instance refusal (another instance runs, or the lock cannot be
    // used), then the main page until it ends. Always answers false: the application object runs no
    // message loop of its own.
    bool InitInstance(const CSingleInstanceGuard& instanceGuard);
    // The exit clean-up: waits for running workers, closes the log, removes the temporary working
    // folder of this instance and forgets the analysed file. Runs once; the destructor calls it too.
    void ExitInstance();

    void SetWindows(IApplicationWindows* windows) { m_pWindows = windows; }
    // The main page, once it exists; the Close sequence ends its modal loop.
    void SetMainWindow(QWidget* mainWindow) { m_pMainWnd = mainWindow; }
    // Ends the main page's modal loop, and with it the program, once the caller has returned.
    void PostQuitMessage();
    // Quits without waiting for the user (a signal to end): open message boxes and dialogs end as
    // cancelled, new ones are refused, and the main page's loop ends; the exit clean-up follows.
    void QuitNow();

    void SetProcessRunning(int value) { m_bProcessRunning.store(value); }
    int IsProcessRunning() const { return m_bProcessRunning.load(); }
    // The list of the file list page that opened last: the batch's files.
    void SetFileListCtrl(CFileListModel* listCtrl) { m_pFileListCtrl = listCtrl; }
    CFileListModel* GetFileListCtrl() const { return m_pFileListCtrl; }
    // Drops the single-file flow's record, and with it the decrypted copy it holds.
    void ClearFileDetails();

    void ShowOnlineHelp();
    void ShowAboutBox();
    // Opens one of the product's pages (an address relative to the program's folder, or a URL).
    void OpenProductPage(const QString& address);

    QString GetEngineErrorMessage(int errorCode) const;

    // The temporary working folder, with a final separator, created when missing: a folder of this
    // user alone in the session's runtime folder when that is private to us, else in the user's
    // cache folder (see PrivateFolders.h). Empty when it cannot be made ours.
    QString GetTempFolderPath();
    void DeleteTempFolder();
    void DeleteFolderContents(const QString& folderPath);
    // A fresh, free name in the temporary working folder for a decrypted copy, which the engine
    // writes there as a new private file. Empty when none can be made.
    QString MakeDecryptedCopyPath();
    // Why the last GetTempFolderPath or MakeDecryptedCopyPath answered the empty text, as the text
    // to show and log: "The temporary working folder <folder> cannot be used: <what is wrong>."
    // Empty after a success. A caller whose decrypted copy could not be named says this rather
    // than the engine's failure, which would not name the cause.
    QString TempFolderFailureMessage() const;

    // Creates the run log on the desktop and writes its header; false when it cannot be created.
    bool CreateLogFile(const QDateTime& startTime = QDateTime::currentDateTime());
    // Logs a text: the text, then its line end.
    void Log(const QString& text);
    // Logs a line end alone: an empty line.
    void LogLineEnd();

    // Starts a worker thread that the exit clean-up waits for. The worker counts as active from
    // this call, on the UI thread, until its very last step.
    void BeginWorkerThread(std::function<void()> work) { m_workers.Start(std::move(work)); }
    bool IsWorkerActive() const { return m_workers.AnyRunning(); }
    // Asks running workers to stop after the file in hand and waits for them, serving the UI
    // thread meanwhile. The windows that workers touch must outlive this call. A worker that has
    // not ended after a few seconds is stuck (in a file that never answers, say): the program then
    // removes its temporary folder and ends at once, rather than wait forever.
    void StopWorkerThreads();

    std::atomic<int> m_bProcessRunning{0};
    QString m_strCurrentFilePath;
    int m_nFileMode = FILE_MODE_SINGLE;
    CFileListModel* m_pFileListCtrl = nullptr;
    CRunLogFile m_LogFile;
    QString m_strOwnerPassword;
    QString m_strUserPassword;
    int m_nEncryptionLevel = ENCRYPTION_40BIT;
    int m_bAllowLowResPrinting = 0;
    int m_bAllowContentCopying = 0;
    int m_bAllowChangingDocument = 0;
    int m_bAllowAuthoringComments = 0;
    int m_bAllowFormFieldFillIn = 0;
    int m_bAllowContentAccessibility = 0;
    int m_bAllowDocumentAssembly = 0;
    int m_bAllowHighResPrinting = 0;
    std::vector<PDFFileDetails> m_vecFileDetails;
    QString m_strFilePassword;
    QString m_strLogFilePath;

    // How long the end of the program waits for running workers.
    static constexpr std::chrono::seconds WORKER_PATIENCE{5};

private:
    // The end of the program with a worker that does not stop: nothing of the run may outlive it.
    [[noreturn]] void EndDespiteStuckWorkers();

    IApplicationWindows* m_pWindows = nullptr;
    QWidget* m_pMainWnd = nullptr;
    CWorkerThreads m_workers;
    // Only an instance that was not refused owns the temporary working folder it cleans up.
    bool m_bOwnsTempFolder = false;
    mutable std::mutex m_tempFolderMutex;
    QString m_strTempFolderFailure;  // guarded by m_tempFolderMutex
    bool m_bExited = false;
};

extern CSealkitProjApp theApp;

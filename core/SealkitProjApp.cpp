#include "SealkitProjApp.h"

#include "DecryptedCopy.h"
#include "ProductInfo.h"
#include "SingleInstanceGuard.h"

#include "DarkLook.h"
#include "Prompts.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

#include <cerrno>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

CSealkitProjApp theApp;

namespace {

// The soft limit is often 1024 while the hard one is far higher: every descriptor the program may
// need (a deep folder search holds several) is then there to be had.
void RaiseOpenFileLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Other programs of the user may then open none of this one's descriptors through /proc (the
// engine's copies of its inputs among them) unless they may trace it anyway, and a crash leaves no
// core file with a password in it.
void KeepDescriptorsFromOtherPrograms()
{
    ::prctl(PR_SET_DUMPABLE, 0);
}

}  // namespace

CSealkitProjApp::CSealkitProjApp() = default;

CSealkitProjApp::~CSealkitProjApp()
{
    ExitInstance();
}

bool CSealkitProjApp::InitInstance(const CSingleInstanceGuard& instanceGuard)
{
    RaiseOpenFileLimit();
    KeepDescriptorsFromOtherPrograms();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        kit::ApplyDarkLook(*app);
    QCoreApplication::setOrganizationName(SETTINGS_ORGANIZATION);
    QCoreApplication::setApplicationName(SETTINGS_APPLICATION);

    if (instanceGuard.IsAlreadyRunning()) {
        kit::ShowMessage(nullptr, QStringLiteral("Another instance of application is already running"), PRODUCT_TITLE,
                         kit::MessageButtons::Ok, kit::MessageIcon::Information);
        return false;
    }
    if (!instanceGuard.HoldsLock()) {
        kit::ShowMessage(nullptr, instanceGuard.LockFailureMessage(), PRODUCT_TITLE, kit::MessageButtons::Ok,
                         kit::MessageIcon::Exclamation);
        return false;
    }
    if (m_pWindows)
        m_pWindows->RunMainPage();
    return false;
}

void CSealkitProjApp::ExitInstance()
{
    if (m_bExited)
        return;
    m_bExited = true;
    StopWorkerThreads();
    m_LogFile.Close();
    if (m_bOwnsTempFolder)
        DeleteTempFolder();
    m_vecFileDetails.clear();
}

void CSealkitProjApp::ClearFileDetails()
{
    for (const PDFFileDetails& details : m_vecFileDetails)
        RemoveDecryptedCopy(details.strDecryptedFilePath);
    m_vecFileDetails.clear();
}

void CSealkitProjApp::StopWorkerThreads()
{
    // Workers that loop over files stop after the file in hand once the busy flag is cleared.
    if (m_workers.AnyRunning())
        SetProcessRunning(0);
    if (!m_workers.WaitServingEvents(WORKER_PATIENCE))
        EndDespiteStuckWorkers();
}

void CSealkitProjApp::EndDespiteStuckWorkers()
{
    m_LogFile.Close();
    if (m_bOwnsTempFolder) {
        const QString folder = GetTempFolderPath();
        // The stuck worker may still add a copy while the folder is emptied.
        for (int attempt = 0; !folder.isEmpty() && attempt < 10; ++attempt) {
            DeleteFolderContents(folder);
            if (::rmdir(QFile::encodeName(folder).constData()) == 0 || errno == ENOENT)
                break;
        }
    }
    // Nothing may wait for the stuck thread: destructors would join it.
    std::_Exit(EXIT_FAILURE);
}

void CSealkitProjApp::PostQuitMessage()
{
    QPointer<QWidget> mainWindow = m_pMainWnd;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [mainWindow] {
            if (auto* dialog = qobject_cast<QDialog*>(mainWindow.data()))
                dialog->done(0);
        },
        Qt::QueuedConnection);
}

void CSealkitProjApp::QuitNow()
{
    kit::Prompts::BeginQuit();
    PostQuitMessage();
}

void CSealkitProjApp::OpenProductPage(const QString& address)
{
    const QUrl url(address);
    if (url.isRelative()) {
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(address);
        kit::Prompts::Current().OpenUrl(QUrl::fromLocalFile(path));
    } else {
        kit::Prompts::Current().OpenUrl(url);
    }
}

void CSealkitProjApp::ShowOnlineHelp()
{
    OpenProductPage(ONLINE_HELP_PAGE);
}

void CSealkitProjApp::ShowAboutBox()
{
    if (m_pWindows)
        m_pWindows->RunAboutBox();
}

bool CSealkitProjApp::CreateLogFile(const QDateTime& startTime)
{
    const QDate date = startTime.date();
    const QTime time = startTime.time();
    const QString timeText = QString::asprintf("%d-%d-%d-%d-%d-%d", date.day(), date.month(), date.year(), time.hour(),
                                               time.minute(), time.second());
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/Desktop");
    folder += QStringLiteral("/Brelvo Sealkit");
    QDir().mkpath(folder);
    m_strLogFilePath = folder + QStringLiteral("/BrelvoSealkit_log_") + timeText + QStringLiteral(".txt");
    if (!m_LogFile.Open(m_strLogFilePath))
        return false;
    static constexpr char kByteOrderMark[] = {'\xFF', '\xFE'};
    m_LogFile.WriteBytes(kByteOrderMark, sizeof kByteOrderMark);
    m_LogFile.Write(QString(149, QLatin1Char('*')) + QStringLiteral("\r\n"));
    m_LogFile.WriteLineEnd();
    return true;
}

void CSealkitProjApp::Log(const QString& text)
{
    m_LogFile.Write(text);
    m_LogFile.WriteLineEnd();
}

void CSealkitProjApp::LogLineEnd()
{
    m_LogFile.WriteLineEnd();
}

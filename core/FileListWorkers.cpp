#include "FileListWorkers.h"

#include "EngineFailure.h"
#include "HeldDescriptor.h"
#include "LoggedText.h"
#include "PdfEngine.h"
#include "ProductInfo.h"
#include "Prompts.h"
#include "SealkitProjApp.h"
#include "UiThread.h"
#include "WorkerThreads.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Accepted files reach the list in batches: a worker taking thousands of files costs the UI thread
// a few calls a second, not one per file.
constexpr qint64 kShowEveryMs = 100;

using InodeKey = QPair<unsigned long long, unsigned long long>;

// The files a run has accepted, shown on the page a batch at a time, and the duplicate test over
// the list and the files not shown yet.
class CListBuilder {
public:
    explicit CListBuilder(IFileListPage& page) : m_page(page) { m_sinceShown.start(); }

    bool IsFileNotInList(const FileIdentity& file) const
    {
        if (m_pendingPaths.contains(file.cleanPath) || (file.exists && m_pendingInodes.contains({file.device, file.inode})))
            return false;
        return !m_page.FileList().Contains(file);
    }

    void Accept(const FileIdentity& file, const QString& password)
    {
        m_pending.append({file, password});
        m_pendingPaths.insert(file.cleanPath);
        if (file.exists)
            m_pendingInodes.insert({file.device, file.inode});
    }

    void SetPosition(int position) { m_position = position; }
    void RevealLastRow() { m_revealLastRow = true; }

    void ShowIfDue()
    {
        if (m_sinceShown.elapsed() >= kShowEveryMs)
            Show();
    }

    void Show()
    {
        if (!m_pending.isEmpty() || m_position >= 0) {
            kit::RunOnUiThread([this] { m_page.ShowProgress(m_pending, m_position, m_revealLastRow); });
            m_pending.clear();
            m_pendingPaths.clear();
            m_pendingInodes.clear();
            m_position = -1;
            m_revealLastRow = false;
        }
        m_sinceShown.restart();
    }

private:
    IFileListPage& m_page;
    FileListRows m_pending;
    QSet<QString> m_pendingPaths;
    QSet<InodeKey> m_pendingInodes;
    int m_position = -1;
    bool m_revealLastRow = false;
    QElapsedTimer m_sinceShown;
};

// The kit's message box with a "Do not show again" tick, shown without an owner window.
int AskWithDoNotShowAgain(const QString& text, kit::MessageButtons buttons, bool& doNotShowAgain)
{
    kit::MessageRequest request;
    request.text = text;
    request.caption = PRODUCT_TITLE;
    request.buttons = buttons;
    request.icon = kit::MessageIcon::Information;
    request.doNotShowAgain = &doNotShowAgain;
    return kit::Prompts::Current().Message(request);
}

enum class ProbeResult { Listed, LeftOut, EngineMissing };

// Asks about a file that needs a password and runs the prompt, in one visit to the UI thread.
// Answers the accepted password, empty when the file is left out.
QString AskForPassword(IFileListPage& page, const QString& path, const QString& pathToOpen)
{
    return kit::RunOnUiThread([&page, &path, &pathToOpen] {
        bool leaveProtectedOut = false;
        const int answer = AskWithDoNotShowAgain(
            path + QStringLiteral(" \r\nFile is password protected, please enter password to continue the process."),
            kit::MessageButtons::OkCancel, leaveProtectedOut);
        if (answer != kit::IDOK)
            return QString();
        if (leaveProtectedOut) {
            page.SkipProtectedFiles() = true;
            return QString();
        }
        theApp.m_strCurrentFilePath = path;
        if (page.RunPasswordPrompt(pathToOpen) != kit::IDOK) {
            kit::ShowMessage(page.MessageOwner(), QStringLiteral("Please enter valid password to add the pdf file in list."),
                             PRODUCT_TITLE);
            return QString();
        }
        return theApp.m_strFilePassword;
    });
}

// Opens the file at `pathToOpen` in the engine and lists it as `file` when it opens, asking for its
// password when it has one. Every message and log line names the file by its listed path.
ProbeResult AddFileToList(IFileListPage& page, CListBuilder& list, const FileIdentity& file, const QString& pathToOpen)
{
    const QString& path = file.cleanPath;
    CPdfEngine engine;
    if (engine.IsUsable() && engine.DPLLoadFromFile(pathToOpen, QString())) {
        list.Accept(file, QString());
        theApp.Log(QStringLiteral("PDF file: ") + LoggedText(path));
        return ProbeResult::Listed;
    }
    if (!engine.IsUsable() || engine.DPLLastErrorCode() != PDF_ERROR_INVALID_PASSWORD) {
        list.Show();
        ShowNoticeFromWorker(page.MessageOwner(), path + QStringLiteral("\r\n") + DescribeEngineFailure(engine));
        return engine.IsUsable() ? ProbeResult::LeftOut : ProbeResult::EngineMissing;
    }
    if (page.SkipProtectedFiles())
        return ProbeResult::LeftOut;
    list.Show();
    const QString password = AskForPassword(page, path, pathToOpen);
    if (password.isEmpty())
        return ProbeResult::LeftOut;
    list.Accept(file, password);
    theApp.Log(QStringLiteral("PDF file: ") + LoggedText(path));
    theApp.Log(QStringLiteral("PDF file Password: ") + CFileListModel::PASSWORD_MASK);
    return ProbeResult::Listed;
}

// Whatever ended the run, the last rows are shown and the page is restored.
void FinishListWork(IFileListPage& page, CListBuilder& list)
{
    try {
        list.Show();
    } catch (...) {
        // Rows that could not be shown are lost; the page must still be given back.
    }
    kit::RunOnUiThread([&page] { page.EndListWork(); });
}

struct FolderEntry {
    QByteArray rawName;
    // The decoded name; for a name that is not valid UTF-8, its form in the log, which also sorts it
    // among the others.
    QString name;
    // Only a name that is valid UTF-8 can be carried through the list's paths and the engine's
    // UTF-16 ones.
    bool isCarried = false;
    bool isFolder = false;  // a folder itself, not a link to one
    bool isLink = false;
};

// Decodes a name's bytes; false when they are not valid UTF-8 through and through. A byte-order
// mark at the start is a character of the name like any other, not one to drop.
bool DecodeName(QByteArrayView bytes, QString& name)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    name = decoder(bytes);
    return name.toUtf8() == bytes;
}

FolderEntry MakeFolderEntry(const char* rawName, unsigned char type)
{
    FolderEntry entry{QByteArray(rawName), QString(), false, type == DT_DIR, type == DT_LNK};
    entry.isCarried = DecodeName(entry.rawName, entry.name);
    if (!entry.isCarried)
        entry.name = LoggedRawName(entry.rawName);
    return entry;
}

InodeKey IdentityOf(const struct stat& info)
{
    return {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
}

// The open folder's entries in name order; answers 0, or the error that kept the folder from being
// listed.
int ReadFolder(int folderFd, std::vector<FolderEntry>& entries, InodeKey& identity)
{
    struct stat info {};
    if (::fstat(folderFd, &info) != 0)
        return errno;
    identity = IdentityOf(info);
    // The listing reads through a descriptor of its own, which closedir takes; the folder's own
    // descriptor stays open for the entries' opens.
    const int listingFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
    if (!dir) {
        const int error = errno;
        if (listingFd >= 0)
            ::close(listingFd);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const char* name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN && ::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        entries.push_back(MakeFolderEntry(name, type));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return std::tie(a.name, a.rawName) < std::tie(b.name, b.rawName);
    });
    return error;
}

bool IsFolderEntry(int folderFd, const QByteArray& name)
{
    struct stat info {};
    return ::fstatat(folderFd, name.constData(), &info, 0) == 0 && S_ISDIR(info.st_mode);
}

// A folder that cannot be opened or listed, with the reason where it is not the plain lack of
// permission.
void LogFolderSkipped(const QString& folder, int error, const char* failedStep)
{
    QString why = QStringLiteral("it cannot be read");
    if (error != EACCES && error != EPERM)
        why = QStringLiteral("it cannot be %1 (%2)").arg(QLatin1String(failedStep), qt_error_string(error));
    theApp.Log(QStringLiteral("Folder skipped, ") + why + QStringLiteral(": ") + LoggedText(folder));
}

// The stack of a depth-first folder walk. Every folder is entered once (links to folders never),
// so the walk ends, and through the folder above it, held open, never by its path: a folder that
// was swapped for a link after it was listed is not entered. Only the root and the deepest folders
// are held, so no depth that the file system holds runs the process out of descriptors; a folder
// let go is taken again on the way back up, through ".." of the folder below it when that is still
// the same folder, else down again from the nearest held folder by the names the walk took, each
// step checked to be the folder it was. A folder that cannot be taken again either has moved
// while the search ran: the rest of it is logged as skipped.
class CFolderWalk {
public:
    struct Level {
        QString folder;      // as the search shows it
        QByteArray rawName;  // its name in the folder above; empty for the root
        InodeKey identity{0, 0};
        CHeldDescriptor fd;   // closed while the folder is not among the deepest
        QString throughProc;  // the path into the held folder that its files are opened by
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
    };

    // The user chose the root by its path, which may well be a link.
    explicit CFolderWalk(const QString& root)
    {
        const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        Enter(root, QByteArray(), fd, fd < 0 ? errno : 0);
    }

    bool Done() const { return m_levels.empty(); }
    // The deepest folder, held.
    Level& Current() { return m_levels.back(); }

    // Enters the sub-folder of that name in the current folder.
    void EnterSubFolder(const QString& folder, const QByteArray& rawName)
    {
        const int fd = ::openat(Current().fd.Get(), rawName.constData(), kFolderBelow);
        const int error = fd < 0 ? errno : 0;
        // Something else in the listed folder's place, a link most likely: not entered.
        if (error == ELOOP || error == ENOTDIR)
            return;
        Enter(folder, rawName, fd, error);
    }

    // Leaves the current folder for the one above it.
    void Leave()
    {
        const Level left = std::move(m_levels.back());
        m_levels.pop_back();
        if (!m_levels.empty() && m_levels.back().fd.Get() < 0)
            TakeAgain(m_levels.size() - 1, left.fd.Get());
    }

private:
    // At most this many of the deepest folders are held at once, besides the root.
    static constexpr std::size_t kHeldLevels = 32;
    static constexpr int kFolderBelow = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

    void Enter(const QString& folder, const QByteArray& rawName, int fd, int openError)
    {
        if (fd < 0) {
            LogFolderSkipped(folder, openError, "opened");
            return;
        }
        Level level{folder, rawName, {0, 0}, CHeldDescriptor(fd), QString(), {}, 0};
        if (const int error = ReadFolder(fd, level.entries, level.identity); error != 0) {
            LogFolderSkipped(folder, error, "read");
            return;
        }
        if (m_entered.contains(level.identity))
            return;
        m_entered.insert(level.identity);
        level.throughProc = level.fd.PathThroughProc();
        m_levels.push_back(std::move(level));
        if (m_levels.size() > kHeldLevels + 1)
            Hold(m_levels[m_levels.size() - 1 - kHeldLevels], CHeldDescriptor());
    }

    static void Hold(Level& level, CHeldDescriptor fd)
    {
        level.fd = std::move(fd);
        level.throughProc = level.fd.PathThroughProc();
    }

    static bool IsSameFolder(const CHeldDescriptor& fd, const InodeKey& identity)
    {
        struct stat info {};
        return fd.Get() >= 0 && ::fstat(fd.Get(), &info) == 0 && IdentityOf(info) == identity;
    }

    void TakeAgain(std::size_t index, int belowFd)
    {
        Level& level = m_levels[index];
        if (belowFd >= 0) {
            CHeldDescriptor above(::openat(belowFd, "..", kFolderBelow));
            if (IsSameFolder(above, level.identity)) {
                Hold(level, std::move(above));
                return;
            }
        }
        // The root is always held.
        std::size_t held = index - 1;
        while (m_levels[held].fd.Get() < 0)
            --held;
        CHeldDescriptor step;
        for (std::size_t at = held + 1; at <= index; ++at) {
            const int from = at == held + 1 ? m_levels[held].fd.Get() : step.Get();
            step = CHeldDescriptor(::openat(from, m_levels[at].rawName.constData(), kFolderBelow));
            if (!IsSameFolder(step, m_levels[at].identity)) {
                theApp.Log(QStringLiteral("Rest of folder skipped, it was moved while the search ran: ") +
                           LoggedText(level.folder));
                level.next = level.entries.size();
                return;
            }
        }
        Hold(level, std::move(step));
    }

    std::vector<Level> m_levels;
    QSet<InodeKey> m_entered;
};

// Depth first, each folder's entries in name order, a sub-folder entered where it stands among
// them; an explicit stack instead of recursion, so no depth of folders can exhaust the thread's
// stack. A file is probed in the folder where it was found, through /proc (where /proc does not
// lead into that folder, its files are logged and skipped).
ProbeResult SearchFolder(IFileListPage& page, CListBuilder& list, const QString& root)
{
    CFolderWalk walk(root);
    while (!walk.Done() && theApp.IsProcessRunning() != 0) {
        CFolderWalk::Level& level = walk.Current();
        if (level.next == level.entries.size()) {
            walk.Leave();
            continue;
        }
        const FolderEntry entry = level.entries[level.next++];
        const QString folder = level.folder.endsWith(QLatin1Char('/')) ? level.folder : level.folder + QLatin1Char('/');
        const QString full = folder + entry.name;
        if (entry.isFolder) {
            // Nothing inside could be carried either.
            if (entry.isCarried)
                walk.EnterSubFolder(full, entry.rawName);
            else
                theApp.Log(QStringLiteral("Folder skipped, its name is not valid UTF-8: ") + LoggedText(folder) +
                           entry.name);
            continue;
        }
        const int folderFd = level.fd.Get();
        if (!HasPdfExtension(entry.name) || (entry.isLink && IsFolderEntry(folderFd, entry.rawName)))
            continue;
        if (!entry.isCarried) {
            theApp.Log(QStringLiteral("File skipped, its name is not valid UTF-8: ") + LoggedText(folder) + entry.name);
            continue;
        }
        list.RevealLastRow();
        const FileIdentity file = FileIdentity::OfEntry(folderFd, entry.rawName, full);
        if (list.IsFileNotInList(file) && file.exists) {
            // Opened by its path, the file could be one that a link swapped in meanwhile leads to.
            if (level.throughProc.isEmpty())
                theApp.Log(QStringLiteral("File skipped, it cannot be opened through its folder (/proc does not lead "
                                          "there): ") +
                           LoggedText(full));
            else if (AddFileToList(page, list, file, level.throughProc + entry.name) == ProbeResult::EngineMissing)
                return ProbeResult::EngineMissing;
        }
        list.ShowIfDue();
    }
    return ProbeResult::Listed;
}

}  // namespace

bool HasPdfExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && QStringView(fileName).mid(dot + 1).compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
}

void AddFilesThreadProc(IFileListPage& page, const QStringList& paths)
{
    CListBuilder list(page);
    try {
        page.SkipProtectedFiles() = false;
        bool duplicatesSilenced = false;
        int position = 0;
        for (const QString& chosen : paths) {
            if (theApp.IsProcessRunning() == 0)
                break;
            ++position;
            const FileIdentity file = FileIdentity::Of(chosen);
            if (list.IsFileNotInList(file)) {
                if (!file.exists)
                    continue;
                if (AddFileToList(page, list, file, file.cleanPath) == ProbeResult::EngineMissing)
                    break;
                list.SetPosition(position);
            } else if (!duplicatesSilenced) {
                list.Show();
                bool silence = false;
                const int answer = kit::RunOnUiThread([&file, &silence] {
                    return AskWithDoNotShowAgain(file.cleanPath + QStringLiteral("already exist in the list."),
                                                 kit::MessageButtons::Ok, silence);
                });
                duplicatesSilenced = answer == kit::IDOK && silence;
            }
            list.ShowIfDue();
        }
        list.SetPosition(static_cast<int>(paths.size()));
    } catch (...) {
        // The page is restored below; the files taken so far stay listed.
    }
    FinishListWork(page, list);
}

void SearchFolderThreadProc(IFileListPage& page, const QString& folder)
{
    CListBuilder list(page);
    try {
        SearchFolder(page, list, folder);
    } catch (...) {
        // As for an add run: what was found stays listed and the page is restored.
    }
    FinishListWork(page, list);
}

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

// The open folder's entries in name order; false when the folder cannot be listed.
bool ReadFolder(int folderFd, std::vector<FolderEntry>& entries, InodeKey& identity)
{
    struct stat info {};
    if (::fstat(folderFd, &info) != 0)
        return false;
    identity = {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
    // The listing reads through a descriptor of its own, which closedir takes; the folder's own
    // descriptor stays open for the entries' opens.
    const int listingFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
    if (!dir) {
        if (listingFd >= 0)
            ::close(listingFd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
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
    return true;
}

bool IsFolderEntry(int folderFd, const QByteArray& name)
{
    struct stat info {};
    return ::fstatat(folderFd, name.constData(), &info, 0) == 0 && S_ISDIR(info.st_mode);
}

// Depth first, each folder's entries in name order, a sub-folder entered where it stands among
// them. An explicit stack instead of recursion, so no depth of folders can exhaust the thread's
// stack; every folder is entered once and links to folders never, so the walk ends. Each folder on
// the stack is held open and its entries are opened through it, never by their path: a folder
// that was swapped for a link after it was listed is not entered, and a file is probed in the folder
// where it was found, through /proc (where /proc does not lead into that folder, its files are
// logged and skipped).
ProbeResult SearchFolder(IFileListPage& page, CListBuilder& list, const QString& root)
{
    struct Level {
        QString folder;
        CHeldDescriptor fd;
        QString throughProc;  // the path into the held folder that its files are opened by
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
    };
    std::vector<Level> levels;
    QSet<InodeKey> entered;
    const auto enter = [&levels, &entered](const QString& folder, int fd) {
        Level level{folder, CHeldDescriptor(fd), QString(), {}, 0};
        InodeKey identity{0, 0};
        if (fd < 0 || !ReadFolder(fd, level.entries, identity)) {
            theApp.Log(QStringLiteral("Folder skipped, it cannot be read: ") + LoggedText(folder));
            return;
        }
        if (!entered.contains(identity)) {
            entered.insert(identity);
            level.throughProc = level.fd.PathThroughProc();
            levels.push_back(std::move(level));
        }
    };
    // The user chose the root by its path, which may well be a link.
    enter(root, ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (!levels.empty() && theApp.IsProcessRunning() != 0) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        const FolderEntry entry = level.entries[level.next++];
        const int folderFd = level.fd.Get();
        const QString folder = level.folder.endsWith(QLatin1Char('/')) ? level.folder : level.folder + QLatin1Char('/');
        const QString full = folder + entry.name;
        if (entry.isFolder) {
            // Nothing inside could be carried either.
            if (!entry.isCarried) {
                theApp.Log(QStringLiteral("Folder skipped, its name is not valid UTF-8: ") + LoggedText(folder) +
                           entry.name);
                continue;
            }
            const int fd =
                ::openat(folderFd, entry.rawName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Something else in the listed folder's place, a link most likely: not entered.
            if (fd < 0 && (errno == ELOOP || errno == ENOTDIR))
                continue;
            enter(full, fd);
            continue;
        }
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

#include "OutputFolder.h"

#include "EngineFailure.h"
#include "LoggedText.h"
#include "PdfEngine.h"
#include "SealkitProjApp.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Set only by tests, before a run starts.
std::function<void()> g_afterPublishForTests;

// A path's bytes as text: the text itself when they are UTF-8, else as the log writes such a name,
// with "\xNN" for the other bytes, as no screen could show them either.
QString TextOfPath(const QByteArray& bytes)
{
    const QString text = QFile::decodeName(bytes);
    return QFile::encodeName(text) == bytes ? text : LoggedRawName(bytes);
}

}  // namespace

bool COutputFolder::Open(const QString& folder)
{
    m_nextNumber.clear();
    m_path = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // Links are followed here: the user chose the folder by this path.
    m_folder = CHeldDescriptor(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    m_enginePath = m_folder.PathThroughProc();
    return m_folder.Get() >= 0;
}

bool COutputFolder::StillAtItsPath() const
{
    return m_folder.IsReachedBy(m_path);
}

QString COutputFolder::Candidate(int number, const QString& name) const
{
    return number < 0 ? name : QString::number(number) + name;
}

QString COutputFolder::RemainingCopyFailure(const QString& name) const
{
    const QByteArray place = m_folder.CurrentPath();
    if (place.isEmpty())
        return OutputCopyRemainsInMovedFolderMessage(name, m_path);
    return OutputCopyRemainsMessage(TextOfPath(place + '/' + QFile::encodeName(name)));
}

QString COutputFolder::FirstFreeName(const QString& name) const
{
    if (m_folder.Get() < 0)
        return name;
    for (int number = m_nextNumber.value(name, -1);; ++number) {
        const QString candidate = Candidate(number, name);
        struct stat info {};
        if (::fstatat(m_folder.Get(), QFile::encodeName(candidate).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            number == INT_MAX)
            return candidate;
    }
}

COutputFolder::Saved COutputFolder::Save(CPdfEngine& engine, const QString& name)
{
    if (m_folder.Get() < 0)
        return {QString(), theApp.GetEngineErrorMessage(PDF_ERROR_CANNOT_OPEN_OUTPUT)};
    // By the folder's own path a copy could land wherever a link swapped in meanwhile leads.
    if (m_enginePath.isEmpty())
        return {QString(), OUTPUT_FOLDER_UNREACHABLE_MESSAGE};
    if (!StillAtItsPath())
        return {QString(), OUTPUT_FOLDER_CHANGED_MESSAGE};
    // The engine refuses a taken name before any work, and also one taken while it wrote.
    for (int number = m_nextNumber.value(name, -1);; ++number) {
        const QString candidate = Candidate(number, name);
        if (engine.DPLSaveToFile(m_enginePath + candidate)) {
            if (g_afterPublishForTests)
                g_afterPublishForTests();
            // The folder may have moved while the copy was written: then the path that the log and
            // the final message would name no longer leads to the copy, which is taken back.
            if (!StillAtItsPath()) {
                // A copy already gone from its name (ENOENT) leaves nothing there to name.
                if (::unlinkat(m_folder.Get(), QFile::encodeName(candidate).constData(), 0) != 0 && errno != ENOENT)
                    return {QString(), RemainingCopyFailure(candidate), true};
                return {QString(), OUTPUT_FOLDER_CHANGED_MESSAGE};
            }
            m_nextNumber.insert(name, number + 1);
            return {m_path + candidate, QString()};
        }
        if (engine.DPLLastErrorCode() != PDF_ERROR_OUTPUT_EXISTS || number == INT_MAX)
            return {QString(), DescribeEngineFailure(engine)};
    }
}

void COutputFolder::SetAfterPublishForTests(std::function<void()> hook)
{
    g_afterPublishForTests = std::move(hook);
}

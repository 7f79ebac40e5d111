/*
 * Keeps the batch's rows for a two-column view and, beside them, a mutex-guarded index of clean
 * paths and device-inode pairs, so Contains answers from any thread without scanning the rows.
 * Append, RemoveRows and RemoveAll change the index under the lock and the rows inside Qt's begin
 * and end notifications. FileIdentity gives each path an absolute clean form and, when stat
 * succeeds, its device and inode.
 */
#include "FileListModel.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <sys/stat.h>

namespace {

FileIdentity IdentityFromStat(const QString& cleanPath, int statResult, const struct stat& info)
{
    FileIdentity identity;
    identity.cleanPath = cleanPath;
    // On a failed stat, exists stays false and device and inode stay 0, so Contains can match such
    // a file only by its path.
    if (statResult == 0) {
        identity.exists = true;
        identity.device = static_cast<unsigned long long>(info.st_dev);
        identity.inode = static_cast<unsigned long long>(info.st_ino);
    }
    return identity;
}

}  // namespace

FileIdentity FileIdentity::Of(const QString& path)
{
    // A relative path is resolved against the process's current folder before cleaning, so
    // "a/../b.pdf" taken in /home/u becomes /home/u/b.pdf.
    const QString cleanPath =
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    struct stat info {};
    return IdentityFromStat(cleanPath, ::stat(QFile::encodeName(cleanPath).constData(), &info), info);
}

FileIdentity FileIdentity::OfEntry(int folderFd, const QByteArray& name, const QString& cleanPath)
{
    struct stat info {};
    // Flag 0 follows links, so a link to a listed file yields the target's device and inode.
    return IdentityFromStat(cleanPath, ::fstatat(folderFd, name.constData(), &info, 0), info);
}

CFileListModel::CFileListModel(QObject* parent) : QAbstractTableModel(parent) {}

int CFileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant CFileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const FileListRow& row = m_rows.at(index.row());
    if (index.column() == PathColumn) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: return row.Path();
        case Qt::DecorationRole: return m_rowIcon;
        default: return {};
        }
    }
    // The password column shows only the fixed mask or nothing, never the stored password.
    if (index.column() == PasswordColumn && role == Qt::DisplayRole)
        return row.password.isEmpty() ? QString() : PASSWORD_MASK;
    return {};
}

QVariant CFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == PathColumn ? QStringLiteral("PDF File Name") : QStringLiteral("Password");
}

bool CFileListModel::Contains(const FileIdentity& file) const
{
    std::lock_guard lock(m_indexMutex);
    // A second spelling of a listed file, or a link to it, matches through device and inode even
    // when the paths differ.
    return m_paths.contains(file.cleanPath) || (file.exists && m_inodes.contains({file.device, file.inode}));
}

void CFileListModel::IndexRow(const FileListRow& row)
{
    m_paths.insert(row.file.cleanPath);
    if (row.file.exists)
        m_inodes.insert({row.file.device, row.file.inode});
}

void CFileListModel::UnindexRow(const FileListRow& row)
{
    m_paths.remove(row.file.cleanPath);
    if (row.file.exists)
        m_inodes.remove({row.file.device, row.file.inode});
}

void CFileListModel::Append(const FileListRows& rows)
{
    if (rows.isEmpty())
        return;
    const int first = static_cast<int>(m_rows.size());
    // The range is inclusive, so appending 3 rows to a list of 5 announces rows 5 through 7.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    {
        std::lock_guard lock(m_indexMutex);
        for (const FileListRow& row : rows)
            IndexRow(row);
    }
    m_rows.append(rows);
    endInsertRows();
}

void CFileListModel::RemoveRows(std::vector<int> rows)
{
    // Sorting, dropping repeats and dropping out-of-range indexes turns {4, 2, 4, 99} over 5 rows
    // into {2, 4}.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int row) { return row < 0 || row >= m_rows.size(); }),
               rows.end());
    if (rows.empty())
        return;

    // A few runs of adjacent rows go one run at a time, from the end, so the view keeps its place;
    // a scattered selection is removed in one pass over the list.
    std::vector<std::pair<int, int>> runs;
    for (const int row : rows) {
        // Adjacent indexes merge into runs, so {2, 3, 4, 7} gives runs (2, 4) and (7, 7).
        if (!runs.empty() && runs.back().second + 1 == row)
            runs.back().second = row;
        else
            runs.emplace_back(row, row);
    }
    {
        std::lock_guard lock(m_indexMutex);
        // Rows are unindexed before any of them move, while the indexes still point at the right
        // rows.
        for (const int row : rows)
            UnindexRow(m_rows.at(row));
    }
    constexpr std::size_t kRunsRemovedOneByOne = 16;
    if (runs.size() <= kRunsRemovedOneByOne) {
        // Starting from the last run keeps earlier runs' indexes valid, because removing later
        // rows does not shift them.
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            beginRemoveRows(QModelIndex(), run->first, run->second);
            m_rows.remove(run->first, run->second - run->first + 1);
            endRemoveRows();
        }
        return;
    }
    beginResetModel();
    FileListRows kept;
    kept.reserve(m_rows.size() - static_cast<qsizetype>(rows.size()));
    auto removed = rows.begin();
    // removed walks the sorted indexes in step with row, so each row is checked once in a single
    // pass.
    for (int row = 0; row < m_rows.size(); ++row) {
        if (removed != rows.end() && *removed == row)
            ++removed;
        else
            kept.append(m_rows.at(row));
    }
    m_rows = std::move(kept);
    endResetModel();
}

void CFileListModel::RemoveAll()
{
    beginResetModel();
    {
        std::lock_guard lock(m_indexMutex);
        m_paths.clear();
        m_inodes.clear();
    }
    m_rows.clear();
    endResetModel();
}

#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QSet>
#include <QString>

#include <mutex>
#include <vector>

// Which file a path names, so a link or a second spelling of a listed file is recognised.
struct FileIdentity {
    QString cleanPath;  // absolute, without "." and ".." parts or doubled separators
    bool exists = false;  // false also when the file cannot be examined; device and inode are then 0
    unsigned long long device = 0;
    unsigned long long inode = 0;

    // The path made absolute and clean, and the file it names, links followed.
    static FileIdentity Of(const QString& path);
    // The entry `name` of the open folder `folderFd`, links followed, listed as `cleanPath`.
    static FileIdentity OfEntry(int folderFd, const QByteArray& name, const QString& cleanPath);
};

// One file of the batch: its full path and the open password it was accepted with.
struct FileListRow {
    FileIdentity file;
    QString password;  // empty when the file opens without one

    const QString& Path() const { return file.cleanPath; }
};
using FileListRows = QList<FileListRow>;

// The batch's list of files, shown by the file list page and read by the batch run. Rows change
// only on the UI thread. Whether a file is listed may be asked from any thread: the index beside
// the rows answers in constant time, so building a list of any length stays linear.
class CFileListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { PathColumn = 0, PasswordColumn = 1 };
    // What the password column shows for a protected file: never the password, nor its length.
    static inline const QString PASSWORD_MASK = QStringLiteral("********");

    explicit CFileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // True when a listed row names the same file: the same clean path or the same device and inode.
    // Safe on any thread.
    bool Contains(const FileIdentity& file) const;

    // UI thread only.
    void SetRowIcon(const QIcon& icon) { m_rowIcon = icon; }
    void Append(const FileListRows& rows);
    // Removes the rows at these indexes (any order, repeats allowed).
    void RemoveRows(std::vector<int> rows);
    void RemoveAll();
    // The rows as they stand; a cheap, shared copy that another thread may read.
    FileListRows Rows() const { return m_rows; }
    const FileListRow& Row(int row) const { return m_rows.at(row); }

private:
    void IndexRow(const FileListRow& row);
    void UnindexRow(const FileListRow& row);

    FileListRows m_rows;
    QIcon m_rowIcon;
    mutable std::mutex m_indexMutex;
    QSet<QString> m_paths;
    QSet<QPair<unsigned long long, unsigned long long>> m_inodes;
};

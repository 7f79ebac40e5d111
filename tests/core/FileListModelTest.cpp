/*
 * Checks that the file list model recognises a file by its identity rather than by how its path is
 * spelled, and that removing many scattered row indices keeps the remaining rows in order. It also
 * checks that removed files drop out of the Contains lookup. RowsFor builds the rows, and Contains
 * is always queried through FileIdentity::Of, so both sides compare the same identity form.
 */
#include "FileListModel.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Each path becomes one row holding its FileIdentity and an empty second field, in the order
// given.
FileListRows RowsFor(const QStringList& paths)
{
    FileListRows rows;
    for (const QString& path : paths)
        rows.append({FileIdentity::Of(path), QString()});
    return rows;
}

}  // namespace

TEST(FileListModel, AFileIsListedOnceHoweverItIsNamed)
{
    const QString folder = TestFolder(QStringLiteral("files"));
    for (const char* name : {"Report.pdf", "report.pdf"}) {
        QFile file(folder + QLatin1Char('/') + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The link gives Report.pdf a second name, so the case table can show that a symlink resolves
    // to the listed file.
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/Report.pdf"), folder + QStringLiteral("/link.pdf")));

    CFileListModel list;
    list.Append(RowsFor({folder + QStringLiteral("/Report.pdf")}));
    const struct {
        QString path;
        bool listed;
    } cases[] = {
        {folder + QStringLiteral("/Report.pdf"), true},
        {folder + QStringLiteral("/./sub/../Report.pdf"), true},
        {folder + QStringLiteral("//Report.pdf"), true},
        {folder + QStringLiteral("/link.pdf"), true},  // a link to the listed file
        {folder + QStringLiteral("/report.pdf"), false},  // names differ in case: another file
        {folder + QStringLiteral("/missing.pdf"), false},
    };
    for (const auto& row : cases)
        EXPECT_EQ(list.Contains(FileIdentity::Of(row.path)), row.listed) << row.path.toStdString();

    // With the working folder set to the test folder, a bare file name can only match if Of makes
    // relative paths absolute before comparing.
    QDir::setCurrent(folder);
    EXPECT_TRUE(list.Contains(FileIdentity::Of(QStringLiteral("Report.pdf")))) << "a relative path is made absolute";
}

TEST(FileListModel, RemovingScatteredRowsKeepsTheRestInOrderAndForgetsTheRemoved)
{
    QStringList paths;
    for (int i = 0; i < 1000; ++i)
        paths << QStringLiteral("/batch/file%1.pdf").arg(i);
    CFileListModel list;
    list.Append(RowsFor(paths));

    std::vector<int> removed;
    // Stepping down by three from 999 yields 334 indices (999, 996, ..., 0), which are every
    // multiple of three. They are passed in descending order.
    for (int i = 999; i >= 0; i -= 3)
        removed.push_back(i);
    removed.push_back(999);  // a repeat changes nothing
    list.RemoveRows(removed);

    QStringList expected;
    for (int i = 0; i < 1000; ++i) {
        // Since 999 is a multiple of three, this keeps exactly the indices that were not removed,
        // 666 paths in all.
        if ((999 - i) % 3 != 0)
            expected << paths[i];
    }
    QStringList kept;
    for (const FileListRow& row : list.Rows())
        kept << row.Path();
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(list.rowCount(), expected.size());
    EXPECT_FALSE(list.Contains(FileIdentity::Of(paths[999])));
    EXPECT_TRUE(list.Contains(FileIdentity::Of(paths[998])));

    // After the first removal, row 0 holds paths[1], so dropping rows 0 to 2 leaves expected[3] at
    // the front.
    list.RemoveRows({0, 1, 2});  // one run of adjacent rows
    EXPECT_EQ(list.Row(0).Path(), expected[3]);
    EXPECT_FALSE(list.Contains(FileIdentity::Of(expected[0])));
}

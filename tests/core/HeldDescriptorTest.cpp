/*
 * Exercises CHeldDescriptor, which wraps an open folder descriptor. It gives a path to that folder
 * through the process's descriptor folder and reports the folder's current real path. The first
 * test moves the held folder and plants a link at its old name, showing that writes through the
 * descriptor path reach the moved folder and not the link's target. The second test redirects the
 * descriptor folder with SetDescriptorFolderForTests and plants a different link at the
 * descriptor's number for each row, to show when a path is or is not returned. At the end it
 * resets that setting.
 */
#include "HeldDescriptor.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>

namespace {

CHeldDescriptor HoldFolder(const QString& folder)
{
    // O_DIRECTORY makes the open fail unless the path is a folder. A failed open hands -1 to the
    // wrapper, which the ASSERT_GE checks then reject.
    return CHeldDescriptor(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

TEST(HeldDescriptor, ThePathThroughProcLeadsIntoTheHeldFolderWhereverItsPathNowLeads)
{
    const QString folder = TestFolder(QStringLiteral("held"));
    const CHeldDescriptor held = HoldFolder(folder);
    ASSERT_GE(held.Get(), 0);
    const QString moved = TestFolder(QStringLiteral("moved-away")) + QStringLiteral("/held");
    ASSERT_TRUE(QDir().rename(folder, moved));
    // The old name now leads to another folder, so anything that reopened the folder by name would
    // write there instead. The later emptiness check rules that out.
    ASSERT_TRUE(QFile::link(TestFolder(QStringLiteral("elsewhere")), folder));

    const QString path = held.PathThroughProc();
    EXPECT_EQ(path, QStringLiteral("/proc/self/fd/%1/").arg(held.Get()));
    QFile file(path + QStringLiteral("written.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(QFile::exists(moved + QStringLiteral("/written.txt")));
    EXPECT_TRUE(QDir(TestFolder(QStringLiteral("elsewhere"))).isEmpty());
    EXPECT_EQ(held.CurrentPath(), QFile::encodeName(moved)) << "where the folder is now";
}

TEST(HeldDescriptor, NoPathWhereProcDoesNotLeadToTheHeldFolder)
{
    const QString folder = TestFolder(QStringLiteral("held"));
    const CHeldDescriptor held = HoldFolder(folder);
    ASSERT_GE(held.Get(), 0);
    const CHeldDescriptor none;
    const QString descriptors = TestFolder(QStringLiteral("descriptors"));
    const QString entry = descriptors + QLatin1Char('/') + QString::number(held.Get());
    const struct {
        const char* name;
        const CHeldDescriptor& descriptor;
        QString atItsNumber;  // what the stand-in for /proc/self/fd links to at the descriptor's number
        bool leads;
        QString currentPath;
    } rows[] = {
        {"no descriptor", none, QString(), false, QString()},
        {"nothing at its number", held, QString(), false, QString()},
        {"another folder at its number", held, TestFolder(QStringLiteral("another")), false, QString()},
        {"the held folder at its number", held, folder, true, folder},
        // /proc names only absolute paths: a relative one tells no place.
        {"a relative link to the held folder", held, QStringLiteral("../held"), true, QString()},
    };
    SetDescriptorFolderForTests(descriptors);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing the entry first clears the previous row's link, so a row that plants nothing
        // really finds nothing at the number.
        QFile::remove(entry);
        if (!row.atItsNumber.isEmpty()) {
            ASSERT_TRUE(QFile::link(row.atItsNumber, entry));
        }
        // A path is returned only when the entry at the descriptor's number leads to the held
        // folder. It ends in a separator so a file name can be appended directly.
        EXPECT_EQ(row.descriptor.PathThroughProc(), row.leads ? entry + QLatin1Char('/') : QString());
        EXPECT_EQ(row.descriptor.CurrentPath(), QFile::encodeName(row.currentPath));
    }
    // Clears the descriptor folder set for this test before it ends.
    SetDescriptorFolderForTests(QString());
}

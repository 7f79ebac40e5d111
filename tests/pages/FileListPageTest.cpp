// The file list page itself: its lines, refusals, removal, Next and Stop. Adding and searching are
// in AddFilesTest.cpp and FolderSearchTest.cpp.
#include "BatchTestSupport.h"
#include "MultipleFilesDlg.h"
#include "SecuritySettingsDlg.h"

#include <QItemSelectionModel>
#include <QPushButton>

#include <atomic>

namespace {

// Shown after removal empties the list; it differs from the opening hint, which says "pdf files".
const QString kEmptyHint = QStringLiteral("Add files to continue the process.");

// Rows are appended straight to the page's model, so these cases need no add prompts.
class ListPage : public batch::ListPageTest {
protected:
    // Rows for files that need not exist: removal looks only at the list.
    void List(int count)
    {
        FileListRows rows;
        for (int i = 0; i < count; ++i)
            rows.append({FileIdentity::Of(QStringLiteral("/listed/file%1.pdf").arg(i)), QString()});
        page.FileList().Append(rows);
    }
    void Select(std::initializer_list<int> rows)
    {
        // Rows are selected through the view's selection model, as a user would select them, since
        // Remove acts on the view's selection.
        auto* view = Child<QTreeView>(page, "m_listFiles");
        for (const int row : rows)
            view->selectionModel()->select(page.FileList().index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

}  // namespace

TEST_F(ListPage, OpensEmptyWithItsHintAndTheListOfTheBatch)
{
    EXPECT_EQ(page.FileList().rowCount(), 0);
    // Creating the page registers its model as the application's file list.
    EXPECT_EQ(theApp.GetFileListCtrl(), &page.FileList());
    EXPECT_EQ(batch::Text(page, "m_stcStatus"), QStringLiteral("Add pdf files to continue the process."));
    EXPECT_TRUE(batch::Text(page, "m_stcFileCount").isEmpty());
    EXPECT_FALSE(Child<QWidget>(page, "m_btnStop")->isVisible());
    EXPECT_FALSE(Child<QWidget>(page, "m_progressBar")->isVisible());
    EXPECT_EQ(page.FileList().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("PDF File Name"));
    EXPECT_EQ(page.FileList().headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Password"));
    const struct {
        const char* button;
        const char* tooltip;
    } tooltips[] = {
        {"m_btnAddFiles", "Add PST file(s)"},
        {"m_btnSearchFiles", "Search PDF file(s) in selected folder"},
        {"m_btnRemove", "Remove selected PDF file(s) from the list"},
        {"m_btnRemoveAll", "Remove all PDF files from the list"},
        {"m_btnStop", "Stop the process"},
    };
    // Each tooltip is compared verbatim, button by button.
    for (const auto& row : tooltips)
        EXPECT_EQ(Child<QWidget>(page, row.button)->toolTip(), QString::fromLatin1(row.tooltip)) << row.button;
}

TEST_F(ListPage, EveryListActionRefusesWhileTheFlagIsUpOrAStoppedWorkerStillRuns)
{
    const struct {
        const char* button;
        const char* refusal;
    } actions[] = {
        {"m_btnNext", "Please stop the running process to continue the application."},
        {"m_btnAddFiles", "Please stop the running process to add file(s) in the list."},
        {"m_btnSearchFiles", "Please stop the running process to search pdf files"},
        {"m_btnRemove", "Please stop the running process to remove file(s) from the list."},
        {"m_btnRemoveAll", "Please stop the running process to remove file(s) from the list."},
    };
    List(2);
    Select({0});
    // Keeps the extra worker spinning until the case lets it go; it is atomic because the worker
    // thread reads it.
    std::atomic<bool> release{false};
    const auto refuseEverything = [&](const char* state) {
        for (const auto& action : actions) {
            // The record is cleared before each click, so each refusal is checked on its own.
            prompts.ClearRecord();
            prompts.AnswerMessage();
            Click(action.button);
            EXPECT_EQ(prompts.MessageTexts(), QStringList{QString::fromLatin1(action.refusal)})
                << state << ": " << action.button;
        }
        // After all five refusals the rows and the page are unchanged: Remove, Remove All and Next
        // did nothing.
        EXPECT_EQ(page.FileList().rowCount(), 2) << state;
        EXPECT_TRUE(page.isVisible()) << state;
    };

    theApp.SetProcessRunning(1);
    refuseEverything("busy flag up");
    // Stop lowered the flag, but the worker is still finishing the file in hand.
    theApp.SetProcessRunning(0);
    // The flag is down, but a worker is still alive, so the page must still count it as running.
    theApp.BeginWorkerThread([&release] {
        while (!release)
            std::this_thread::yield();
    });
    refuseEverything("worker still running");
    // The worker is released and awaited so it ends before the fixture is torn down.
    release = true;
    ASSERT_TRUE(WaitForWorkers());
}

TEST_F(ListPage, RemoveTakesExactlyTheSelectedRowsAndTellsWhatIsLeft)
{
    List(6);
    // Rows 0, 2 and 5 of six are removed, leaving files 1, 3 and 4, so the count reads 3.
    Select({0, 2, 5});
    Click("m_btnRemove");
    EXPECT_EQ(batch::ListedPaths(page.FileList()),
              (QStringList{QStringLiteral("/listed/file1.pdf"), QStringLiteral("/listed/file3.pdf"),
                           QStringLiteral("/listed/file4.pdf")}));
    EXPECT_EQ(batch::Text(page, "m_stcFileCount"), QStringLiteral("Total number of files: [3]"));
    // The new count is the first line in the log.
    EXPECT_EQ(LogLines().value(0), QStringLiteral("Total number of files: [3]"));
    EXPECT_FALSE(page.FileList().Contains(FileIdentity::Of(QStringLiteral("/listed/file2.pdf"))))
        << "a removed file may be added again";

    prompts.AnswerMessage();
    Click("m_btnRemove");
    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("No file(s) selected to remove.")});
    // The count label is cleared before the selection is checked, so even a refused Remove blanks
    // it.
    EXPECT_TRUE(batch::Text(page, "m_stcFileCount").isEmpty()) << "emptied before the selection is looked at";
    EXPECT_EQ(page.FileList().rowCount(), 3);

    // All three remaining rows are removed, so the label stays blank and the status shows the
    // empty-list hint.
    Select({0, 1, 2});
    Click("m_btnRemove");
    EXPECT_EQ(page.FileList().rowCount(), 0);
    EXPECT_TRUE(batch::Text(page, "m_stcFileCount").isEmpty());
    EXPECT_EQ(batch::Text(page, "m_stcStatus"), kEmptyHint);

    // With no rows left, Remove gives a different message from the one for an empty selection.
    prompts.ClearRecord();
    prompts.AnswerMessage();
    Click("m_btnRemove");
    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("No file(s) is present in the list to remove.")});
}

TEST_F(ListPage, RemoveAllEmptiesTheListOrSaysThereIsNothing)
{
    prompts.AnswerMessage();
    Click("m_btnRemoveAll");
    // This message has no closing period, unlike Remove's.
    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("No file is present in the list to remove")});

    List(3);
    Click("m_btnRemoveAll");
    EXPECT_EQ(page.FileList().rowCount(), 0);
    EXPECT_FALSE(page.FileList().Contains(FileIdentity::Of(QStringLiteral("/listed/file0.pdf"))));
    EXPECT_TRUE(batch::Text(page, "m_stcFileCount").isEmpty());
    EXPECT_EQ(batch::Text(page, "m_stcStatus"), kEmptyHint);
    // Only the hint and its line end are logged.
    EXPECT_EQ(LogLines(), (QStringList{kEmptyHint, QString()}));
}

TEST_F(ListPage, NextNeedsRowsAndThenOpensTheSecuritySettings)
{
    prompts.AnswerMessage();
    Click("m_btnNext");
    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Please add pdf file(s) in list to continue the application.")});
    // With no rows, Next opens no security settings page.
    EXPECT_EQ(page.findChild<CSecuritySettingsDlg*>(), nullptr);

    List(1);
    Click("m_btnNext");
    EXPECT_NE(page.findChild<CSecuritySettingsDlg*>(), nullptr);
    EXPECT_FALSE(page.isVisible());
    // Next writes a single blank line to the log.
    EXPECT_EQ(LogLines(), (QStringList{QString(), QString()})) << "one line end";
}

TEST_F(ListPage, StopAsksAndOnlyYesLowersTheBusyFlag)
{
    theApp.SetProcessRunning(1);
    // Two answers are queued: No for the first Stop, which leaves the flag at 1, and Yes for the
    // second, which lowers it.
    prompts.AnswerMessage(kit::IDNO).AnswerMessage(kit::IDYES);
    Click("m_btnStop");
    EXPECT_EQ(theApp.IsProcessRunning(), 1);
    Click("m_btnStop");
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
    ASSERT_EQ(prompts.shown().size(), 2u);
    EXPECT_EQ(prompts.shown()[0].text, QStringLiteral("Do you want to stop the running process."));
    EXPECT_EQ(prompts.shown()[0].buttons, kit::MessageButtons::YesNo);
    EXPECT_EQ(prompts.shown()[0].icon, kit::MessageIcon::Information);
}

TEST_F(ListPage, APasswordIsNeverShownOnlyMasked)
{
    // One row has a password and one has none; the empty password shows as an empty cell.
    page.FileList().Append({{FileIdentity::Of(QStringLiteral("/listed/locked.pdf")), QStringLiteral("s3cret")},
                            {FileIdentity::Of(QStringLiteral("/listed/open.pdf")), QString()}});
    const CFileListModel& list = page.FileList();
    EXPECT_EQ(list.data(list.index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("********"));
    EXPECT_TRUE(list.data(list.index(1, 1), Qt::DisplayRole).toString().isEmpty());
    // Roles other than display must not hold the password either.
    for (const int role : {int(Qt::ToolTipRole), int(Qt::EditRole), int(Qt::UserRole), int(Qt::WhatsThisRole)})
        EXPECT_FALSE(list.data(list.index(0, 1), role).toString().contains(QStringLiteral("s3cret"))) << role;
    // The name column's tooltip is the full path.
    EXPECT_EQ(list.data(list.index(0, 0), Qt::ToolTipRole).toString(), QStringLiteral("/listed/locked.pdf"));
}

TEST_F(ListPage, CloseAsksAtOnceEvenWhileAWorkerRuns)
{
    // A live worker with the flag up: Close must still ask instead of refusing.
    std::atomic<bool> release{false};
    theApp.SetProcessRunning(1);
    theApp.BeginWorkerThread([&release] {
        while (!release)
            std::this_thread::yield();
    });
    prompts.AnswerMessage(kit::IDNO);
    Click("m_btnClose");
    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Are you sure to close the application?")});
    EXPECT_TRUE(page.isVisible());
    release = true;
    // The flag is lowered and the worker awaited so nothing outlives the case.
    theApp.SetProcessRunning(0);
    ASSERT_TRUE(WaitForWorkers());
}

// Every way out of a worker gives its page back: the page's end step runs and the busy flag goes
// down, also when something throws on the worker's side.
#include "FileListWorkers.h"
#include "ProtectMultipleFiles.h"
#include "PdfFixtures.h"
#include "Prompts.h"
#include "SealkitProjApp.h"
#include "ScriptedPrompts.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A list page whose list cannot be reached: the duplicate test throws on the worker.
class BrokenListPage final : public IFileListPage {
public:
    // Throws on every call, so any worker step that reaches the list fails.
    CFileListModel& FileList() override { throw std::runtime_error("no list"); }
    std::atomic<bool>& SkipProtectedFiles() override { return skip; }
    int RunPasswordPrompt(const QString&) override { return kit::IDCANCEL; }
    void ShowProgress(const FileListRows&, int, bool) override {}
    // Counts ends, so a run that ends twice or never shows up, and lowers the busy flag as a
    // page's end step does.
    void EndListWork() override
    {
        ++ends;
        theApp.SetProcessRunning(0);
    }
    QWidget* MessageOwner() override { return nullptr; }

    std::atomic<bool> skip{false};
    int ends = 0;
};

// A batch page that cannot name outputs: every file fails on the worker's side.
class BrokenBatchPage final : public IMultipleFilesProtectionPage {
public:
    explicit BrokenBatchPage(QString folder) : m_folder(std::move(folder)) {}
    QString OutputFolder() const override { return m_folder; }
    // Throws for every file, making each file fail inside the batch worker.
    QString GetFileNameFromPath(const QString&) const override { throw std::runtime_error("no name"); }
    InformationChoice ReadInformationChoice() override { return {}; }
    void ShowFileInHand(int, int, const QString&) override {}
    // Keeps the last end's count and status text; endCount starts at -1 so a run that never ends
    // is told apart from one with zero files.
    void EndRun(int count, const QString& currentFileText) override
    {
        endedWith = currentFileText;
        endCount = count;
    }
    QWidget* MessageOwner() override { return nullptr; }

    QString endedWith;
    int endCount = -1;

private:
    QString m_folder;
};

}  // namespace

TEST(WorkerEnds, AListWorkerThatThrowsStillEndsItsRun)
{
    BrokenListPage page;
    const QString file = PdfFixtures::WritePdf(TestFolder(QStringLiteral("in")) + QStringLiteral("/a.pdf"));
    // Runs the folder search and the file add in turn, resetting the count and raising the busy
    // flag before each, as a page does before it starts a worker.
    for (const bool search : {false, true}) {
        page.ends = 0;
        theApp.SetProcessRunning(1);
        theApp.BeginWorkerThread([&page, &file, search] {
            if (search)
                SearchFolderThreadProc(page, TestFolder(QStringLiteral("in")));
            else
                AddFilesThreadProc(page, {file});
        });
        // ASSERT stops the test when WaitForWorkers answers false.
        ASSERT_TRUE(WaitForWorkers());
        EXPECT_EQ(page.ends, 1) << (search ? "search" : "add");
        EXPECT_EQ(theApp.IsProcessRunning(), 0);
    }
}

TEST(WorkerEnds, AFileThatThrowsFailsAloneAndTheRunStillEnds)
{
    ScriptedPrompts prompts;
    // One scripted answer for the single message the run shows, whose text is checked below.
    prompts.AnswerMessage();
    const QString folder = TestFolder(QStringLiteral("out")) + QLatin1Char('/');
    BrokenBatchPage page(folder);
    const QString input = PdfFixtures::WritePdf(TestFolder(QStringLiteral("in")) + QStringLiteral("/a.pdf"));
    theApp.m_strOwnerPassword = QStringLiteral("owner");
    theApp.SetProcessRunning(1);
    theApp.BeginWorkerThread([&page, &input] {
        ProtectMultipleFilesThreadProc(page, {{FileIdentity::Of(input), QString()}});
    });
    ASSERT_TRUE(WaitForWorkers());

    EXPECT_EQ(page.endCount, 1);
    EXPECT_EQ(page.endedWith, QStringLiteral("Protected 0 of 1 listed PDF file(s)"));
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
    ASSERT_EQ(prompts.MessageTexts().size(), 1);
    EXPECT_TRUE(prompts.MessageTexts().front().contains(QStringLiteral("1 failed")));
    // The failed file leaves nothing in the output folder.
    EXPECT_TRUE(PdfFixtures::FolderEntries(folder).isEmpty());
}

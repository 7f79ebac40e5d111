// Adding files from the open dialog: the probe, duplicates, protected files and the page's lines.
#include "BatchTestSupport.h"

#include <QDir>

namespace {

// Each test creates its PDFs under the folder that TestFolder gives for "in".
class AddFiles : public batch::ListPageTest {
protected:
    QString folder = TestFolder(QStringLiteral("in"));
};

const QString kClickNext = QStringLiteral("Click next to continue the process.");

}  // namespace

TEST_F(AddFiles, ListsTheChosenFilesInOrderAndEndsWithTheCount)
{
    const QString a = batch::Pdf(folder, QStringLiteral("a.pdf"));
    const QString b = batch::Pdf(folder, QStringLiteral("B.PDF"));
    const QString c = batch::Pdf(folder, QStringLiteral("c.pdf"));
    // Files are chosen out of name order (c, a, b) to show the list keeps the dialog's order
    // rather than sorting; B.PDF's capitals must still match the filter's [pP][dD][fF] pattern.
    Add({c, a, b});

    EXPECT_EQ(Listed(), (QStringList{c, a, b}));
    // Entry 0 of shown() is the corrupted-file note, the only message recorded, so the open dialog
    // is entry 1.
    const auto& dialog = prompts.shown().at(1);
    EXPECT_EQ(dialog.kind, ScriptedPrompts::Kind::OpenFiles);
    EXPECT_EQ(dialog.caption, QStringLiteral("PDF File(s) (*.pdf) (*.[pP][dD][fF])"));
    EXPECT_TRUE(dialog.hidesFilterDetails) << "the user reads \"PDF File(s) (*.pdf)\"";
    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Please make sure that PDF file(s) is not corrupted.")});
    EXPECT_EQ(batch::Text(page, "m_stcFileCount"), QStringLiteral("Total number of files: [3]"));
    EXPECT_EQ(batch::Text(page, "m_stcStatus"), kClickNext);
    EXPECT_FALSE(Child<QWidget>(page, "m_btnStop")->isVisible());
    EXPECT_FALSE(Child<QWidget>(page, "m_progressBar")->isVisible());
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
    // The log holds one line per file in list order, then the count, then an empty last entry.
    EXPECT_EQ(LogLines(), (QStringList{QStringLiteral("PDF file: ") + c, QStringLiteral("PDF file: ") + a,
                                       QStringLiteral("PDF file: ") + b, QStringLiteral("Total number of files: [3]"),
                                       QString()}));
}

TEST_F(AddFiles, AListedFileIsNamedUntilTheUserSilencesItForTheRun)
{
    const QString a = batch::Pdf(folder, QStringLiteral("a.pdf"));
    const QString b = batch::Pdf(folder, QStringLiteral("b.pdf"));
    const QString report = batch::Pdf(folder, QStringLiteral("Report.pdf"));
    const QString link = folder + QStringLiteral("/link-to-a.pdf");
    ASSERT_TRUE(QFile::link(a, link));
    Add({a, b, report});

    // Same letters in another case is another file; a link to a listed file is that file.
    const QString reportLower = batch::Pdf(folder, QStringLiteral("report.pdf"));
    // Of these four only reportLower is new: the link and the ./a.pdf path both resolve to a, and
    // b is listed already. The first duplicate's box is answered OK with "Do not show again"
    // ticked.
    Add({link, reportLower, b, folder + QStringLiteral("/./a.pdf")},
        [this] { prompts.AnswerMessage(kit::IDOK, true); });  // the first duplicate: "Do not show again"
    EXPECT_EQ(Listed(), (QStringList{a, b, report, reportLower}));
    const QStringList messages = prompts.MessageTexts();
    // The first duplicate named is the link path as given, with the message text appended straight
    // after it.
    EXPECT_EQ(messages.count(link + QStringLiteral("already exist in the list.")), 1);
    EXPECT_EQ(messages.filter(QStringLiteral("already exist")).size(), 1) << "silenced for the rest of the run";
    const auto duplicate = std::find_if(prompts.shown().begin(), prompts.shown().end(), [](const auto& shown) {
        return shown.text.endsWith(QStringLiteral("already exist in the list."));
    });
    ASSERT_NE(duplicate, prompts.shown().end());
    EXPECT_TRUE(duplicate->offeredDoNotShowAgain);
    EXPECT_TRUE(duplicate->ownerName.isEmpty()) << "the kit's box has no owner";

    // The next run names duplicates again.
    prompts.ClearRecord();
    // Two answers are queued because a and b are both named again once the silence ended with the
    // previous run.
    Add({a, b}, [this] { prompts.AnswerMessage().AnswerMessage(); });
    EXPECT_EQ(prompts.MessageTexts().filter(QStringLiteral("already exist")).size(), 2);
}

TEST_F(AddFiles, AVanishedFileIsSkippedSilentlyAndADamagedOneIsNamed)
{
    const QString vanished = batch::Pdf(folder, QStringLiteral("vanished.pdf"));
    const QString damaged = batch::DamagedPdf(folder, QStringLiteral("damaged.pdf"));
    const QString good = batch::Pdf(folder, QStringLiteral("good.pdf"));
    QFile::remove(vanished);
    // Only one answer is queued: the vanished file raises no message, so the single answer goes to
    // the damaged file's notice.
    Add({vanished, damaged, good}, [this] { prompts.AnswerMessage(); });  // the damaged file

    EXPECT_EQ(Listed(), QStringList{good});
    // mid(1) skips the first recorded message, the corrupted-file note shown before the dialog.
    EXPECT_EQ(prompts.MessageTexts().mid(1),
              QStringList{damaged + QStringLiteral("\r\nInvalid file structure, file is damaged.")});
    // The damaged-file notice is owned by the page, unlike the duplicate and password boxes, which
    // have no owner.
    EXPECT_EQ(prompts.shown().back().ownerName, page.objectName());
}

TEST_F(AddFiles, AProtectedFileTakesEachWayOfThePasswordQuestion)
{
    const QString cancelled = batch::LockedPdf(folder, QStringLiteral("1-cancelled.pdf"), QStringLiteral("pw1"));
    const QString accepted = batch::LockedPdf(folder, QStringLiteral("2-accepted.pdf"), QStringLiteral("pw2"));
    const QString promptLeft = batch::LockedPdf(folder, QStringLiteral("3-prompt-left.pdf"), QStringLiteral("pw3"));
    // Answers are used in order: file 1's question is cancelled; file 2's is accepted and its
    // prompt gets pw2; file 3's is accepted, its prompt is cancelled, and the closing notice is
    // acknowledged.
    Add({cancelled, accepted, promptLeft}, [this] {
        prompts.AnswerMessage(kit::IDCANCEL)
            .AnswerMessage(kit::IDOK)
            .AnswerModal(batch::TypePassword(QStringLiteral("pw2")))
            .AnswerMessage(kit::IDOK)
            .AnswerModal(batch::CancelPrompt())
            .AnswerMessage();  // "Please enter valid password to add the pdf file in list."
    });

    EXPECT_EQ(Listed(), QStringList{accepted});
    EXPECT_EQ(page.FileList().Row(0).password, QStringLiteral("pw2"));
    EXPECT_EQ(prompts.MessageTexts().mid(1),
              (QStringList{batch::ProtectedQuestion(cancelled), batch::ProtectedQuestion(accepted),
                           batch::ProtectedQuestion(promptLeft),
                           QStringLiteral("Please enter valid password to add the pdf file in list.")}));
    // Entry 2 is the first password question, after the corrupted-file note and the open dialog.
    const auto& question = prompts.shown().at(2);
    EXPECT_EQ(question.buttons, kit::MessageButtons::OkCancel);
    EXPECT_TRUE(question.offeredDoNotShowAgain);
    EXPECT_TRUE(question.ownerName.isEmpty());
    // The password is logged only as asterisks, and batch::LogNeverHolds confirms its plain text
    // never reaches the log.
    EXPECT_EQ(LogLines().mid(0, 2), (QStringList{QStringLiteral("PDF file: ") + accepted,
                                                 QStringLiteral("PDF file Password: ********")}));
    EXPECT_TRUE(batch::LogNeverHolds(QStringLiteral("pw2")));
}

TEST_F(AddFiles, LeavingProtectedFilesOutHoldsForLaterSearchesUntilTheNextAdd)
{
    const QString first = batch::LockedPdf(folder, QStringLiteral("first.pdf"), QStringLiteral("pw"));
    const QString second = batch::LockedPdf(folder, QStringLiteral("second.pdf"), QStringLiteral("pw"));
    const QString searched = TestFolder(QStringLiteral("searched"));
    const QString found = batch::LockedPdf(searched, QStringLiteral("found.pdf"), QStringLiteral("pw"));
    // Ticking "Do not show again" on the first question means the second file raises no question
    // of its own.
    Add({first, second}, [this] { prompts.AnswerMessage(kit::IDOK, true); });  // leave protected files out
    EXPECT_EQ(prompts.MessageTexts().filter(QStringLiteral("password protected")).size(), 1);

    prompts.ClearRecord();
    // The folder search that follows asks nothing about the protected found.pdf it meets.
    Search(searched);
    EXPECT_TRUE(prompts.MessageTexts().filter(QStringLiteral("password protected")).isEmpty());

    prompts.ClearRecord();
    // The next add asks again; cancelling keeps found.pdf out of the list.
    Add({found}, [this] { prompts.AnswerMessage(kit::IDCANCEL); });
    EXPECT_EQ(prompts.MessageTexts().filter(QStringLiteral("password protected")),
              QStringList{batch::ProtectedQuestion(found)});
    EXPECT_TRUE(Listed().isEmpty());
}

TEST_F(AddFiles, ACancelledDialogRefreshesTheLinesAndLogsTheCountAgain)
{
    // The first queued answer goes to the corrupted-file note, the second returns no files from
    // the open dialog.
    prompts.AnswerMessage().AnswerOpenFiles({});
    Click("m_btnAddFiles");
    EXPECT_FALSE(theApp.IsWorkerActive());
    EXPECT_EQ(batch::Text(page, "m_stcStatus"), QStringLiteral("Add files to continue the process."));
    EXPECT_EQ(LogLines(), QStringList{QString()}) << "an empty list logs nothing";

    Add({batch::Pdf(folder, QStringLiteral("a.pdf"))});
    prompts.AnswerMessage().AnswerOpenFiles({});
    Click("m_btnAddFiles");
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
    EXPECT_EQ(page.FileList().rowCount(), 1);
    EXPECT_EQ(batch::Text(page, "m_stcStatus"), kClickNext);
    // The count line appears twice: once from the add, once from the refresh after the cancelled
    // dialog.
    EXPECT_EQ(LogLines().count(QStringLiteral("Total number of files: [1]")), 2);
}

TEST_F(AddFiles, StopEndsTheRunAfterTheFileInHand)
{
    const QString locked = batch::LockedPdf(folder, QStringLiteral("a-locked.pdf"), QStringLiteral("pw"));
    const QString later = batch::Pdf(folder, QStringLiteral("b.pdf"));
    // The locked file comes first so that the stop arrives while its password prompt is open;
    // b.pdf must never be taken.
    Add({locked, later}, [this] {
        prompts.AnswerMessage(kit::IDOK);  // the question about the locked file
        prompts.AnswerModal([this](QDialog& prompt) {
            // While the prompt is open the user stops the run.
            prompts.AnswerMessage(kit::IDYES);
            Click("m_btnStop");
            // The prompt still gets the right password, so the file in hand is listed even though
            // the run was stopped.
            return batch::TypePassword(QStringLiteral("pw"))(prompt);
        });
    });

    EXPECT_EQ(Listed(), QStringList{locked}) << "the file in hand is finished, no further file is taken";
    EXPECT_EQ(batch::Text(page, "m_stcFileCount"), QStringLiteral("Total number of files: [1]"));
    EXPECT_FALSE(Child<QWidget>(page, "m_btnStop")->isVisible());
    EXPECT_FALSE(Child<QWidget>(page, "m_progressBar")->isVisible());
}

// The batch run from the batch output page: every listed file protected into the folder, failures
// told, names never replacing a file, Stop, and the outputs as qpdf and pdfinfo read them.
#include "BatchTestSupport.h"
#include "HeldDescriptor.h"
#include "PDFMultipleFileDesPathDlg.h"
#include "OutputFolder.h"
#include "ProtectMultipleFiles.h"

#include <QCheckBox>
#include <QDir>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// The fixed Producer the run writes into every copy; it is the same text the page shows read-only.
const QString kProducer = QStringLiteral("Brelvo Sealkit v18.0 by Brelvo Tools");

// Each test gets a fresh log, a list model handed to theApp, owner and user passwords, 256-bit AES
// and low-resolution printing allowed, then a shown output page; in and out are default member
// initializers, so both folders exist before the constructor body runs.
class BatchRun : public ::testing::Test {
protected:
    BatchRun() : page(nullptr)
    {
        theApp.CreateLogFile();
        // list is declared before page, so the model the page reads through theApp outlives the
        // page.
        theApp.SetFileListCtrl(&list);
        theApp.m_strOwnerPassword = QStringLiteral("own3r");
        theApp.m_strUserPassword = QStringLiteral("us3r");
        theApp.m_nEncryptionLevel = ENCRYPTION_256BIT_AES;
        theApp.m_bAllowLowResPrinting = 1;
        page.Create();
        page.show();
    }
    // Every path becomes one row keyed by its FileIdentity, all sharing one open password; the
    // empty default lists files that need none.
    void List(const QStringList& paths, const QString& password = {})
    {
        FileListRows rows;
        for (const QString& path : paths)
            rows.append({FileIdentity::Of(path), password});
        list.Append(rows);
    }
    // Protect into `folder`; the final message is answered.
    void Protect(const QString& folder)
    {
        Child<QLineEdit>(page, "m_editOutputFolder")->setText(folder);
        prompts.AnswerMessage();
        Child<QAbstractButton>(page, "m_btnProtect")->click();
        // A fatal failure here returns from Protect only, so the calling test keeps running.
        ASSERT_TRUE(WaitForWorkers());
    }
    QString Info(const QString& output, const QString& key)
    {
        // Every output is encrypted, so it is read with the user password the fixture set.
        return PdfFixtures::Fields(PdfFixtures::PdfInfo(output, theApp.m_strUserPassword)).value(key);
    }
    // Idle means no process counted as running, Stop and the progress bar hidden again, and the
    // folder edit enabled again.
    bool PageIsIdle()
    {
        return theApp.IsProcessRunning() == 0 && !Child<QWidget>(page, "m_btnStop")->isVisible() &&
               !Child<QWidget>(page, "m_progressBar")->isVisible() &&
               Child<QLineEdit>(page, "m_editOutputFolder")->isEnabled();
    }

    CFileListModel list;
    ScriptedPrompts prompts;
    CPDFMultipleFileDesPathDlg page;
    QString in = TestFolder(QStringLiteral("in"));
    QString out = TestFolder(QStringLiteral("out"));
};

// What the run logs for an input that opens and has only a title and maybe a creation date.
QStringList LoggedFile(const QString& input, const QString& title, const QByteArray& created, const QString& output)
{
    // The block is exact and in order: processing line, description header, the six fields with
    // only the title filled, the creation time only when a raw date is given, the version, a blank
    // line, the output details, then the output path alone on the last line.
    QStringList lines = {input + QStringLiteral(" is processing."),
                         QStringLiteral("Selected PDF File description:"),
                         QStringLiteral("PDF File Title: ") + title,
                         QStringLiteral("PDF File Subject: "),
                         QStringLiteral("PDF File Author: "),
                         QStringLiteral("PDF File Creator: "),
                         QStringLiteral("PDF File Producer: "),
                         QStringLiteral("PDF File Keywords: ")};
    // With the raw date used below, the description shows 2018-06-06 15:30:12, dropping the prefix
    // and the offset.
    if (!created.isEmpty())
        lines << QStringLiteral("PDF File Creation Time: 2018-06-06 15:30:12");
    lines << QStringLiteral("PDF File Version: 1.7") << QString() << QStringLiteral("Output PDF file details:")
          << QStringLiteral("PDF file version:1.7") << QStringLiteral("PDF file Author:")
          << QStringLiteral("PDF file Title:") + title << QStringLiteral("PDF file Subject:")
          << QStringLiteral("PDF file Keywords:") << QStringLiteral("PDF file Creator:")
          << QStringLiteral("PDF file Producer:") + kProducer
          << QStringLiteral("PDF file Creation Date:") + QString::fromLatin1(created)
          << QStringLiteral("PDF file Modification Date:") << QStringLiteral("Output PDF file path: ") << output;
    return lines;
}

}  // namespace

// A damaged file between two good ones fails alone: the run goes on to the third file and counts 2
// of 3.
TEST_F(BatchRun, AFailingFileIsToldAndTheOthersAreStillProtected)
{
    const QByteArray created = "D:20180606153012+05'30'";
    const QString a = PdfFixtures::WritePdf(in + QStringLiteral("/a.pdf"),
                                            {.info = {{"Title", QStringLiteral("Alpha")}}, .rawInfo = {{"CreationDate", created}}});
    const QString broken = batch::DamagedPdf(in, QStringLiteral("broken.pdf"));
    const QString c = batch::Pdf(in, QStringLiteral("c.pdf"), QStringLiteral("Gamma"));
    List({a, broken, c});
    Protect(out);

    const QString folder = out + QLatin1Char('/');
    // The final message joins its parts with CRLF: completion text and folder, the counts, the
    // failure count, then the log path.
    const QString summary = BATCH_COMPLETED_TEXT + folder + QStringLiteral("\r\nProtected 2 of 3 listed PDF file(s).") +
                            QStringLiteral("\r\n1 failed; the log file lists them:\r\n") + theApp.m_strLogFilePath;
    EXPECT_EQ(prompts.MessageTexts(), QStringList{summary});
    QStringList expected = LoggedFile(a, QStringLiteral("Alpha"), created, folder + QStringLiteral("TAVRIN_a.pdf"));
    // A failed file logs its processing line, its path alone on a line and the reason, with no
    // description or output block.
    expected << broken + QStringLiteral(" is processing.") << broken
             << QStringLiteral("Invalid file structure, file is damaged.");
    expected << LoggedFile(c, QStringLiteral("Gamma"), {}, folder + QStringLiteral("TAVRIN_c.pdf"));
    // The summary is also logged line by line, followed by two empty lines.
    expected << summary.split(QStringLiteral("\r\n")) << QString() << QString();
    const QStringList lines = LogLines();
    // Walks to the longer of the two lists, with different fillers on each side, so a missing or
    // extra line fails on its own index.
    for (qsizetype i = 0; i < std::max(lines.size(), expected.size()); ++i)
        EXPECT_EQ(lines.value(i, QStringLiteral("<missing>")), expected.value(i, QStringLiteral("<none>"))) << "log line " << i;

    EXPECT_EQ(PdfFixtures::FolderEntries(out), (QStringList{QStringLiteral("TAVRIN_a.pdf"), QStringLiteral("TAVRIN_c.pdf")}));
    for (const QString& name : {QStringLiteral("TAVRIN_a.pdf"), QStringLiteral("TAVRIN_c.pdf")}) {
        const QString output = folder + name;
        // Revision 6 is the PDF security handler revision for 256-bit AES, the level the fixture
        // set.
        EXPECT_EQ(PdfFixtures::Fields(PdfFixtures::ShowEncryption(output, QStringLiteral("own3r"))).value(QStringLiteral("R")),
                  QStringLiteral("6"))
            << name.toStdString();
        EXPECT_EQ(PdfFixtures::RequiresPassword(output).exitCode, 0) << "needs the user password";
        EXPECT_EQ(Info(output, QStringLiteral("Producer")), kProducer);
    }
    EXPECT_EQ(Info(folder + QStringLiteral("TAVRIN_a.pdf"), QStringLiteral("Title")), QStringLiteral("Alpha"));
    // When the run ends, the current-file edit shows the count line without a trailing period.
    EXPECT_EQ(Child<QLineEdit>(page, "m_editCurrentFile")->text(), QStringLiteral("Protected 2 of 3 listed PDF file(s)"));
    EXPECT_TRUE(PageIsIdle());
}

// Both rows protect the same single damaged file; only the second closes the log, and the failure
// line then says the failures could not be listed.
TEST_F(BatchRun, TheEndNamesTheLogAsTheListOfFailuresOnlyWhenThereIsOne)
{
    const QString broken = batch::DamagedPdf(in, QStringLiteral("broken.pdf"));
    const struct {
        const char* name;
        bool logged;
        QString failures;
    } rows[] = {
        {"with a log", true, QStringLiteral("1 failed; the log file lists them:\r\n") + theApp.m_strLogFilePath},
        {"without a log", false, QStringLiteral("1 failed; they could not be listed, as no log file could be created.")},
    };
    List({broken});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The log stays closed for the rest of the test, which is why this row comes last.
        if (!row.logged)
            theApp.m_LogFile.Close();
        Protect(out);
        EXPECT_EQ(prompts.MessageTexts().last(), BATCH_COMPLETED_TEXT + out +
                                                     QStringLiteral("/\r\nProtected 0 of 1 listed PDF file(s).\r\n") +
                                                     row.failures);
    }
}

TEST_F(BatchRun, WhenEveryFileIsWrittenTheEndSaysJustThat)
{
    const QString a = batch::Pdf(in, QStringLiteral("a.pdf"));
    const QString b = batch::Pdf(in, QStringLiteral("b.pdf"));
    List({a, b});
    // The doubled slash and the dot are cleaned away, so the message and the log show out with a
    // single trailing slash.
    Protect(out + QStringLiteral("//./"));  // the folder as typed, made clean

    const QString completed = BATCH_COMPLETED_TEXT + out + QLatin1Char('/');
    EXPECT_EQ(prompts.MessageTexts(), QStringList{completed});
    // The final message belongs to the page.
    EXPECT_EQ(prompts.shown().back().ownerName, page.objectName());
    // The last four log lines are the completion text, the folder on its own line and two empty
    // lines.
    EXPECT_EQ(LogLines().mid(LogLines().size() - 4),
              (QStringList{QStringLiteral("PDF Protection process completed. Output Folder path: "), out + QLatin1Char('/'),
                           QString(), QString()}));
    EXPECT_EQ(Child<QLineEdit>(page, "m_editCurrentFile")->text(), QStringLiteral("PDF Protection process completed"));
    EXPECT_TRUE(batch::Text(page, "m_stcFileCounter").isEmpty());
    EXPECT_TRUE(PageIsIdle());
}

// The listed password opens the input; the copy takes only the fixture's passwords, and the temp
// folder is empty once the run ends.
TEST_F(BatchRun, AnEncryptedInputIsOpenedWithItsListedPasswordAndNamesItsOutput)
{
    const QString locked = batch::LockedPdf(in, QStringLiteral("locked.pdf"), QStringLiteral("open-me"));
    List({locked}, QStringLiteral("open-me"));
    Protect(out);

    const QString output = out + QStringLiteral("/TAVRIN_locked.pdf");
    EXPECT_EQ(prompts.MessageTexts(), QStringList{BATCH_COMPLETED_TEXT + out + QLatin1Char('/')});
    EXPECT_EQ(Info(output, QStringLiteral("Title")), QStringLiteral("Locked"));
    EXPECT_NE(PdfFixtures::PdfInfo(output, QStringLiteral("open-me")).exitCode, 0) << "the old password opens nothing";
    EXPECT_TRUE(PdfFixtures::FolderEntries(theApp.GetTempFolderPath()).isEmpty()) << "the decrypted copy went with its row";
    EXPECT_TRUE(batch::LogNeverHolds(QStringLiteral("open-me")));
}

// Two inputs named x.pdf meet an existing TAVRIN_x.pdf in out: since that name is taken, they
// become 0TAVRIN_x.pdf and 1TAVRIN_x.pdf, and the existing file keeps its bytes.
TEST_F(BatchRun, OutputsNeverReplaceAFileNorAnInput)
{
    const QString one = TestFolder(QStringLiteral("in/one"));
    const QString two = TestFolder(QStringLiteral("in/two"));
    const QString first = batch::Pdf(one, QStringLiteral("x.pdf"), QStringLiteral("First"));
    const QString second = batch::Pdf(two, QStringLiteral("x.pdf"), QStringLiteral("Second"));
    const QString standing = batch::Pdf(out, QStringLiteral("TAVRIN_x.pdf"), QStringLiteral("Standing"));
    // Protected into their own folder: one input bears the other's output name.
    const QString y = batch::Pdf(one, QStringLiteral("y.pdf"));
    const QString namedLikeAnOutput = batch::Pdf(one, QStringLiteral("TAVRIN_y.pdf"));
    const QByteArray standingBefore = batch::Digest(standing);
    const QByteArray inputBefore = batch::Digest(namedLikeAnOutput);

    List({first, second});
    Protect(out);
    EXPECT_EQ(batch::Digest(standing), standingBefore);
    EXPECT_EQ(Info(out + QStringLiteral("/0TAVRIN_x.pdf"), QStringLiteral("Title")), QStringLiteral("First"));
    EXPECT_EQ(Info(out + QStringLiteral("/1TAVRIN_x.pdf"), QStringLiteral("Title")), QStringLiteral("Second"));

    // Second batch into the inputs' own folder: y.pdf's usual name TAVRIN_y.pdf is a listed input,
    // so y gets 0TAVRIN_y.pdf while that input becomes TAVRIN_TAVRIN_y.pdf, and the input itself
    // is left unchanged.
    list.RemoveAll();
    List({y, namedLikeAnOutput});
    Protect(one);
    EXPECT_EQ(batch::Digest(namedLikeAnOutput), inputBefore);
    EXPECT_TRUE(QFile::exists(one + QStringLiteral("/0TAVRIN_y.pdf")));
    EXPECT_TRUE(QFile::exists(one + QStringLiteral("/TAVRIN_TAVRIN_y.pdf")));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(one + QStringLiteral("/0TAVRIN_y.pdf")).constData(), &info), 0);
    // The umask can only be read by setting it, so it is set to 0 and then put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022, for example, this expects 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask) << "copies follow the umask, as the user's tools make files";
}

TEST_F(BatchRun, AFolderSwappedForALinkDuringTheRunReceivesNothingMore)
{
    const QString a = batch::Pdf(in, QStringLiteral("a.pdf"));
    const QString b = batch::Pdf(in, QStringLiteral("b.pdf"));
    List({a, b});
    const QString moved = out + QStringLiteral("-moved");
    const QString elsewhere = TestFolder(QStringLiteral("elsewhere"));
    auto* current = Child<QLineEdit>(page, "m_editCurrentFile");
    // The edit shows b only after a's copy is done, so out is renamed away and replaced by a link
    // to elsewhere just before b is written.
    QObject::connect(current, &QLineEdit::textChanged, &page, [&](const QString& text) {
        if (text != b)
            return;
        ASSERT_EQ(::rename(QFile::encodeName(out).constData(), QFile::encodeName(moved).constData()), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(out).constData()), 0);
    });
    Protect(out);

    EXPECT_TRUE(PdfFixtures::FolderEntries(elsewhere).isEmpty()) << "written through the planted link";
    EXPECT_EQ(PdfFixtures::FolderEntries(moved), QStringList{QStringLiteral("TAVRIN_a.pdf")});
    EXPECT_EQ(prompts.MessageTexts().last(),
              BATCH_COMPLETED_TEXT + out + QStringLiteral("/\r\nProtected 1 of 2 listed PDF file(s).") +
                  QStringLiteral("\r\n1 failed; the log file lists them:\r\n") + theApp.m_strLogFilePath);
    const QStringList lines = LogLines();
    // b's path alone on a line marks its failure, and the next line gives the reason.
    const qsizetype failure = lines.indexOf(b);
    ASSERT_GE(failure, 0);
    EXPECT_EQ(lines.value(failure + 1), OUTPUT_FOLDER_CHANGED_MESSAGE);
    // Only a's copy logs an output path.
    EXPECT_EQ(lines.filter(QStringLiteral("Output PDF file path: ")).size(), 1);
}

TEST_F(BatchRun, ACopyWhoseFolderMovesWhileItIsSavedIsTakenBackAndCountedAsFailed)
{
    List({batch::Pdf(in, QStringLiteral("a.pdf")), batch::Pdf(in, QStringLiteral("b.pdf"))});
    const QString moved = out + QStringLiteral("-moved");
    const QString elsewhere = TestFolder(QStringLiteral("elsewhere"));
    int published = 0;
    // The hook runs after each copy is published; its first call moves out and plants a link right
    // after a's copy lands, so that copy is taken back and both files fail.
    COutputFolder::SetAfterPublishForTests([&] {
        if (++published > 1)
            return;
        EXPECT_EQ(::rename(QFile::encodeName(out).constData(), QFile::encodeName(moved).constData()), 0);
        EXPECT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(out).constData()), 0);
    });
    Protect(out);
    // Cleared so no later test sees the hook.
    COutputFolder::SetAfterPublishForTests({});

    EXPECT_EQ(published, 1) << "the second copy is refused before it is written";
    EXPECT_TRUE(PdfFixtures::FolderEntries(moved).isEmpty()) << "the copy published there was taken back";
    EXPECT_TRUE(PdfFixtures::FolderEntries(elsewhere).isEmpty()) << "written through the planted link";
    EXPECT_EQ(prompts.MessageTexts().last(),
              BATCH_COMPLETED_TEXT + out + QStringLiteral("/\r\nProtected 0 of 2 listed PDF file(s).") +
                  QStringLiteral("\r\n2 failed; the log file lists them:\r\n") + theApp.m_strLogFilePath);
    const QStringList lines = LogLines();
    EXPECT_EQ(lines.count(OUTPUT_FOLDER_CHANGED_MESSAGE), 2);
    EXPECT_TRUE(lines.filter(QStringLiteral("Output PDF file path: ")).isEmpty());
}

TEST_F(BatchRun, ACopyThatCannotBeTakenBackIsCountedAsFailedAndTheLogOrTheEndSaysWhereItRemains)
{
    const QString a = batch::Pdf(in, QStringLiteral("a.pdf"));
    const QString broken = batch::DamagedPdf(in, QStringLiteral("broken.pdf"));
    const QString b = batch::Pdf(in, QStringLiteral("b.pdf"));
    List({a, broken, b});
    // b's failure line starts with this text, then says where the copy remains.
    const QString notRemoved = QStringLiteral("The output folder was moved or replaced while the copy was written, and "
                                              "the copy could not be removed; ");
    const QString remainsInMovedFolder =
        notRemoved + QStringLiteral("it remains as TAVRIN_b.pdf in that folder, which was at <out>/ when the process "
                                    "started.");
    // Blocker rows move the folder with MoveFolderBlockingItsCopysRemoval; Nothing rows rename it
    // and unlink b's copy there, so nothing is left to take back and the failure is the plain
    // folder-changed message.
    enum class AtTheCopysName { Blocker, Nothing };
    const struct {
        const char* name;
        QByteArray movedSuffix;  // the output folder moves to its path and this while b's copy is written
        AtTheCopysName atTheName;
        bool procTellsNoPlace;
        bool withLog;
        // b's failure, <out> standing for the output folder's path: the log's line, or with no log a line of the
        // final message
        QString failure;
    } rows[] = {
        {"a folder at the copy's name", "-moved", AtTheCopysName::Blocker, false, true,
         notRemoved + QStringLiteral("it remains at <out>-moved/TAVRIN_b.pdf")},
        {"moved under a line feed and a byte that is not UTF-8", "-\n\xFF", AtTheCopysName::Blocker, false, true,
         notRemoved + QStringLiteral("it remains at <out>-\\n\\xFF/TAVRIN_b.pdf")},
        {"/proc tells not where the folder went", "-moved", AtTheCopysName::Blocker, true, true, remainsInMovedFolder},
        {"the copy already gone from its name", "-moved", AtTheCopysName::Nothing, false, true,
         OUTPUT_FOLDER_CHANGED_MESSAGE},
        // The log is not opened again, so these come last.
        {"run with no log", "-moved", AtTheCopysName::Blocker, false, false,
         notRemoved + QStringLiteral("it remains at <out>-moved/TAVRIN_b.pdf")},
        {"run with no log, /proc tells not where the folder went", "-moved", AtTheCopysName::Blocker, true, false,
         remainsInMovedFolder},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row uses its own fresh out-N folder, so earlier rows' copies and moves do not meet
        // this one.
        const QString folder = TestFolder(QStringLiteral("out-%1").arg(++rowNumber));
        // Kept as bytes, so a suffix such as a line feed and 0xFF reaches rename unchanged and the
        // log must escape it as \n and \xFF.
        const QByteArray movedTo = QFile::encodeName(folder) + row.movedSuffix;
        int published = 0;
        // The damaged file publishes nothing, so the second publish is b's copy and a's copy stays
        // where it was written.
        COutputFolder::SetAfterPublishForTests([&] {
            if (++published != 2)
                return;
            if (row.atTheName == AtTheCopysName::Blocker) {
                EXPECT_TRUE(MoveFolderBlockingItsCopysRemoval(QFile::encodeName(folder), movedTo, "TAVRIN_b.pdf"));
            } else {
                EXPECT_EQ(::rename(QFile::encodeName(folder).constData(), movedTo.constData()), 0);
                EXPECT_EQ(::unlink((movedTo + "/TAVRIN_b.pdf").constData()), 0);
            }
            // With the descriptor folder pointed at an empty folder, the run cannot learn where
            // the folder went and names the path it had when the run started.
            if (row.procTellsNoPlace)
                SetDescriptorFolderForTests(TestFolder(QStringLiteral("no-descriptors")));
        });
        if (!row.withLog)
            theApp.m_LogFile.Close();
        // Log size before this run; the slice below starts one line earlier and so holds only this
        // run's lines plus that one line.
        const qsizetype loggedBefore = LogLines().size();
        Protect(folder);
        COutputFolder::SetAfterPublishForTests({});
        // Both test hooks are reset after each row.
        SetDescriptorFolderForTests(QString());

        EXPECT_EQ(published, 2);
        // <out> in the row's text stands for this row's folder.
        const QString failure = QString(row.failure).replace(QStringLiteral("<out>"), folder);
        // With no log, the message names where the copy remains, and only counts the damaged file.
        const QString failures =
            row.withLog ? QStringLiteral("2 failed; the log file lists them:\r\n") + theApp.m_strLogFilePath
                        : QStringLiteral("2 failed; they could not be listed, as no log file could be created.\r\n") +
                              failure;
        EXPECT_EQ(prompts.MessageTexts().last(),
                  BATCH_COMPLETED_TEXT + folder + QStringLiteral("/\r\nProtected 1 of 3 listed PDF file(s).\r\n") +
                      failures);
        if (!row.withLog)
            continue;
        const QStringList lines = LogLines().mid(loggedBefore - 1);
        EXPECT_EQ(lines.filter(QStringLiteral("Output PDF file path: ")).size(), 1) << "a's copy only";
        // lastIndexOf finds this run's failure line for b.
        const qsizetype failureLine = lines.lastIndexOf(b);
        ASSERT_GE(failureLine, 0);
        EXPECT_EQ(lines.value(failureLine + 1), failure);
    }
}

// With the descriptor folder empty, the output folder cannot be reached through /proc, so each
// file fails with the unreachable message before anything is written.
TEST_F(BatchRun, WhereProcDoesNotLeadIntoTheOutputFolderNothingIsWritten)
{
    List({batch::Pdf(in, QStringLiteral("a.pdf")), batch::Pdf(in, QStringLiteral("b.pdf"))});
    SetDescriptorFolderForTests(TestFolder(QStringLiteral("no-descriptors")));
    Protect(out);
    SetDescriptorFolderForTests(QString());

    EXPECT_TRUE(PdfFixtures::FolderEntries(out).isEmpty());
    EXPECT_EQ(LogLines().count(OUTPUT_FOLDER_UNREACHABLE_MESSAGE), 2);
    EXPECT_TRUE(LogLines().filter(QStringLiteral("Output PDF file path: ")).isEmpty());
    EXPECT_EQ(prompts.MessageTexts().last(),
              BATCH_COMPLETED_TEXT + out + QStringLiteral("/\r\nProtected 0 of 2 listed PDF file(s).") +
                  QStringLiteral("\r\n2 failed; the log file lists them:\r\n") + theApp.m_strLogFilePath);
}

TEST_F(BatchRun, AFileNameCannotForgeLogLines)
{
    // A file name holding CRLF that, if logged raw, would add a line that looks like an output
    // path.
    const QString forging = QStringLiteral("a\r\nOutput PDF file path: \r\nforged.pdf");
    const QString input = batch::Pdf(in, forging);
    List({input});
    Protect(out);

    const QString escaped = in + QStringLiteral("/a\\r\\nOutput PDF file path: \\r\\nforged.pdf");
    const QStringList lines = LogLines();
    EXPECT_TRUE(lines.contains(escaped + QStringLiteral(" is processing."))) << lines.join('\n').toStdString();
    // The log escapes the breaks, so the one exact output-path label line is the real one; the
    // forged label stays inside the escaped name.
    EXPECT_EQ(lines.count(QStringLiteral("Output PDF file path: ")), 1);
    EXPECT_TRUE(lines.contains(out + QStringLiteral("/TAVRIN_a\\r\\nOutput PDF file path: \\r\\nforged.pdf")));
    EXPECT_FALSE(lines.contains(QStringLiteral("forged.pdf")));
    EXPECT_EQ(prompts.MessageTexts(), QStringList{BATCH_COMPLETED_TEXT + out + QLatin1Char('/')});
    // The copy on disk keeps the raw CR and LF in its name.
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/TAVRIN_") + forging)) << "the copy keeps the real name";
}

// Each of five break characters is put into Title, Subject and Keywords of its own input, followed
// by text that looks like a password line.
TEST_F(BatchRun, DocumentInformationCannotForgeLogLines)
{
    const QString leak = QStringLiteral("PDF file Password: leaked");
    const struct {
        const char* name;
        QString lineBreak;
        QString logged;
    } rows[] = {
        {"carriage return", QStringLiteral("\r"), QStringLiteral("\\r")},
        {"line feed", QStringLiteral("\n"), QStringLiteral("\\n")},
        {"next line", QStringLiteral("\u0085"), QStringLiteral("\\u0085")},
        {"line separator", QStringLiteral("\u2028"), QStringLiteral("\\u2028")},
        {"vertical tab", QStringLiteral("\x0B"), QStringLiteral("\\x0B")},
    };
    const struct {
        QByteArray key;
        QString described;  // how the file's description names it
        QString set;        // how the values the run sets name it
    } fields[] = {
        {"Title", QStringLiteral("PDF File Title: "), QStringLiteral("PDF file Title:")},
        {"Subject", QStringLiteral("PDF File Subject: "), QStringLiteral("PDF file Subject:")},
        {"Keywords", QStringLiteral("PDF File Keywords: "), QStringLiteral("PDF file Keywords:")},
    };
    QStringList inputs;
    for (const auto& row : rows) {
        PdfFixtures::DocumentOptions options{.utf16 = true};  // a literal string would read a CR as a LF
        for (const auto& field : fields)
            options.info.insert(field.key, QString::fromLatin1(field.key) + row.lineBreak + leak);
        inputs << PdfFixtures::WritePdf(in + QStringLiteral("/%1.pdf").arg(QString::fromLatin1(row.name)), options);
    }
    List(inputs);
    Protect(out);

    const QStringList lines = LogLines();
    // The log's own line ends aside, it holds nothing that any viewer takes for a line break.
    const QRegularExpression anyLineBreak(QStringLiteral("[\\r\\n\\x0B\\x0C\\x1C-\\x1E\\x85\\x{2028}\\x{2029}]"));
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(anyLineBreak)) << line.toStdString();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& field : fields) {
            const QString logged = QString::fromLatin1(field.key) + row.logged + leak;
            // Each escaped value appears exactly once in the description block and once in the
            // block of values set on the copy.
            EXPECT_EQ(lines.count(field.described + logged), 1) << field.key.constData();
            EXPECT_EQ(lines.count(field.set + logged), 1) << field.key.constData();
        }
        const QString output = out + QStringLiteral("/TAVRIN_%1.pdf").arg(QString::fromLatin1(row.name));
        // pdfinfo reads the raw break back from the copy's Title, so only the log is escaped.
        EXPECT_TRUE(PdfFixtures::PdfInfo(output, theApp.m_strUserPassword)
                        .output.contains(QStringLiteral("Title") + row.lineBreak + leak))
            << "the copy keeps the real text";
    }
    EXPECT_EQ(prompts.MessageTexts(), QStringList{BATCH_COMPLETED_TEXT + out + QLatin1Char('/')});
}

// Stop clicked while the second of five files is shown: that file is finished and the other three
// are never started.
TEST_F(BatchRun, StopOnTheSecondOfFiveFinishesItAndTakesNoMore)
{
    QStringList inputs;
    for (int i = 1; i <= 5; ++i)
        inputs << batch::Pdf(in, QStringLiteral("f%1.pdf").arg(i));
    List(inputs);
    auto* current = Child<QLineEdit>(page, "m_editCurrentFile");
    QObject::connect(current, &QLineEdit::textChanged, &page, [&](const QString& text) {
        // Answers are queued before the click: IDYES confirms the stop, and the next answers the
        // final message.
        if (text == inputs[1]) {
            prompts.AnswerMessage(kit::IDYES);
            prompts.AnswerMessage();  // the final message
            Child<QAbstractButton>(page, "m_btnStop")->click();
        }
    });
    Child<QLineEdit>(page, "m_editOutputFolder")->setText(out);
    Child<QAbstractButton>(page, "m_btnProtect")->click();
    ASSERT_TRUE(WaitForWorkers());

    EXPECT_EQ(PdfFixtures::FolderEntries(out), (QStringList{QStringLiteral("TAVRIN_f1.pdf"), QStringLiteral("TAVRIN_f2.pdf")}));
    // Only two files were started, so two processing lines are logged.
    EXPECT_EQ(LogLines().filter(QStringLiteral(" is processing.")).size(), 2);
    EXPECT_EQ(prompts.MessageTexts().last(), BATCH_COMPLETED_TEXT + out +
                                                 QStringLiteral("/\r\nProtected 2 of 5 listed PDF file(s).\r\n3 not processed."));
    EXPECT_TRUE(PageIsIdle());
}

// Unticking a box makes the copy take the edit's text; a box left ticked keeps the input's own
// value even if its edit holds text.
TEST_F(BatchRun, EachDefaultBoxKeepsTheInputsOwnValueOrTakesTheTypedText)
{
    const QString input = PdfFixtures::WritePdf(
        in + QStringLiteral("/own.pdf"),
        {.info = {{"Title", QStringLiteral("Own title")}, {"Author", QStringLiteral("Own author")},
                  {"Subject", QStringLiteral("Own subject")}, {"Keywords", QStringLiteral("own, words")},
                  {"Creator", QStringLiteral("Own creator")}}});
    List({input});
    const struct {
        const char* box;
        const char* edit;
        QString typed;
    } unticked[] = {
        {"m_chkDefaultAuthor", "m_editAuthor", QStringLiteral("Typed author \u00e9")},
        {"m_chkDefaultKeywords", "m_editKeywords", QString()},  // an empty edit empties the field
    };
    for (const auto& field : unticked) {
        Child<QCheckBox>(page, field.box)->click();
        Child<QLineEdit>(page, field.edit)->setText(field.typed);
    }
    // The title box is still ticked, so this text must not reach the copy.
    Child<QLineEdit>(page, "m_editTitle")->setText(QStringLiteral("ignored while its box is ticked"));
    Protect(out);

    const auto info = PdfFixtures::Fields(PdfFixtures::PdfInfo(out + QStringLiteral("/TAVRIN_own.pdf"), QStringLiteral("us3r")));
    EXPECT_EQ(info.value(QStringLiteral("Author")), QStringLiteral("Typed author \u00e9"));
    // pdfinfo prints no Keywords line, as the empty typed text removed the field.
    EXPECT_FALSE(info.contains(QStringLiteral("Keywords")));
    EXPECT_EQ(info.value(QStringLiteral("Title")), QStringLiteral("Own title"));
    EXPECT_EQ(info.value(QStringLiteral("Subject")), QStringLiteral("Own subject"));
    EXPECT_EQ(info.value(QStringLiteral("Creator")), QStringLiteral("Own creator"));
    EXPECT_EQ(info.value(QStringLiteral("Producer")), kProducer);
    // After the run, each edit is enabled only if its box is unticked.
    EXPECT_TRUE(Child<QLineEdit>(page, "m_editAuthor")->isEnabled()) << "given back after the run";
    EXPECT_FALSE(Child<QLineEdit>(page, "m_editTitle")->isEnabled());
}

TEST_F(BatchRun, AFolderThatCannotBeWrittenFailsEveryFileAndLeavesNothing)
{
    List({batch::Pdf(in, QStringLiteral("a.pdf")), batch::Pdf(in, QStringLiteral("b.pdf"))});
    // Read and execute only, so no copy can be created in out.
    ASSERT_EQ(::chmod(QFile::encodeName(out).constData(), 0555), 0);
    {
        batch::FilePermissionsObeyed obeyed;
        Protect(out);
    }
    ::chmod(QFile::encodeName(out).constData(), 0700);

    EXPECT_EQ(prompts.MessageTexts().last(),
              BATCH_COMPLETED_TEXT + out + QStringLiteral("/\r\nProtected 0 of 2 listed PDF file(s).") +
                  QStringLiteral("\r\n2 failed; the log file lists them:\r\n") + theApp.m_strLogFilePath);
    // Each file fails on opening its output, and nothing is left in the folder.
    EXPECT_EQ(LogLines().count(QStringLiteral("Could not open output file.")), 2);
    EXPECT_TRUE(PdfFixtures::FolderEntries(out).isEmpty());
    EXPECT_EQ(Child<QLineEdit>(page, "m_editCurrentFile")->text(), QStringLiteral("Protected 0 of 2 listed PDF file(s)"));
}

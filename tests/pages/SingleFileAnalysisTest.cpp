// Next on the main page with the single-file choice.
#include "WizardDriver.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The notice that is both shown and logged when a file needs a user password before it can be
// read.
const QString kNotice = QStringLiteral("File is password protected, please enter password to continue the process.");

QString Plain(const QString& name = QStringLiteral("plain.pdf"))
{
    // Each call rewrites the same file, a three-page PDF whose Title is "T", which the details
    // checks below compare against.
    return PdfFixtures::WritePdf(TestFolder(QStringLiteral("in")) + QLatin1Char('/') + name,
                                 {.pages = 3, .info = {{"Title", QStringLiteral("T")}}});
}

QString Locked(const QString& user, const QString& owner)
{
    const QString locked = TestFolder(QStringLiteral("in")) + QStringLiteral("/locked.pdf");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(PdfFixtures::Encrypt(Plain(), locked, PdfFixtures::Cipher::Aes128, user, owner));
    return locked;
}

}  // namespace

TEST(SingleFileAnalysis, APathThatNamesNothingIsRefusedBeforeAnythingIsLogged)
{
    // An empty path and a path to a file that does not exist must both be refused in the same way.
    for (const QString& path : {QString(), QStringLiteral("/no/such/file.pdf")}) {
        WizardDriver wizard;
        wizard.prompts.AnswerMessage();
        wizard.NextWithFile(path);
        EXPECT_EQ(wizard.prompts.MessageTexts(),
                  QStringList{QStringLiteral("Please enter valid PDF file to continue the process.")});
        // The log holds nothing beyond one empty entry, so the refusal happens before the
        // "selected" line is written.
        EXPECT_EQ(LogLines(), QStringList{QString()});
        EXPECT_EQ(wizard.Newest<CPDFFileInfoDlg>(), nullptr);
        // Closing the log lets the next pass start with its own log.
        theApp.m_LogFile.Close();
    }
}

TEST(SingleFileAnalysis, AnEngineFailureIsLoggedAndShownWithThePath)
{
    const QString folder = TestFolder(QStringLiteral("a folder"));
    WizardDriver wizard;
    wizard.prompts.AnswerMessage();
    // An existing folder passes the existence check but cannot be opened as a PDF, so the engine's
    // own error is what gets reported.
    wizard.NextWithFile(folder);
    // The message is the path and the engine's error joined by CRLF. In the log the same two parts
    // land on separate lines after the "selected" line.
    const QString text = folder + QStringLiteral("\r\nCould not open input file");
    EXPECT_EQ(wizard.prompts.MessageTexts(), QStringList{text});
    EXPECT_EQ(LogLines(), (QStringList{folder + QStringLiteral(" pdf file selected"), folder,
                                       QStringLiteral("Could not open input file"), QString()}));
    // The busy flag is cleared again after the failure.
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
    EXPECT_TRUE(wizard.mainPage.isVisible());
}

TEST(SingleFileAnalysis, AnUnprotectedFileOpensItsDetailsPage)
{
    const QString input = Plain();
    WizardDriver wizard;
    // A password left over from an earlier file must not carry into the record of an unprotected
    // one.
    theApp.m_strFilePassword = QStringLiteral("from an earlier file");
    wizard.NextWithFile(input);

    ASSERT_EQ(theApp.m_vecFileDetails.size(), 1u);
    const PDFFileDetails& details = theApp.m_vecFileDetails.front();
    EXPECT_EQ(details.strFileName, input);
    EXPECT_EQ(details.strTitle, QStringLiteral("T"));
    EXPECT_EQ(details.strPageCount, QStringLiteral("3"));
    // The size is stored as the file's byte count in decimal text.
    EXPECT_EQ(details.strFileSize, QString::number(QFileInfo(input).size()));
    EXPECT_TRUE(details.strPassword.isEmpty());
    // No decrypted copy is made for an unprotected file.
    EXPECT_TRUE(details.strDecryptedFilePath.isEmpty());
    EXPECT_EQ(details.bEncrypted, 0);
    EXPECT_EQ(theApp.m_nFileMode, FILE_MODE_SINGLE);
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
    auto* detailsPage = wizard.Newest<CPDFFileInfoDlg>();
    ASSERT_NE(detailsPage, nullptr);
    EXPECT_TRUE(detailsPage->isVisible());
    EXPECT_FALSE(wizard.mainPage.isVisible());
    EXPECT_TRUE(wizard.prompts.shown().empty());

    // Back and Next again: a fresh page, and still one record.
    WizardDriver::Click(detailsPage, "m_btnBack");
    EXPECT_TRUE(wizard.mainPage.isVisible());
    wizard.NextWithFile(input);
    EXPECT_EQ(theApp.m_vecFileDetails.size(), 1u);
    EXPECT_NE(wizard.Newest<CPDFFileInfoDlg>(), detailsPage);
}

TEST(SingleFileAnalysis, AnOwnerOnlyFileIsDecryptedWithoutAPrompt)
{
    // An empty user password means the file opens without a prompt, and only a decrypted copy is
    // made.
    const QString input = Locked(QString(), QStringLiteral("boss"));
    WizardDriver wizard;
    wizard.NextWithFile(input);

    ASSERT_EQ(theApp.m_vecFileDetails.size(), 1u);
    const PDFFileDetails& details = theApp.m_vecFileDetails.front();
    EXPECT_EQ(details.bEncrypted, 1);
    EXPECT_TRUE(details.strPassword.isEmpty());
    const QFileInfo copy(details.strDecryptedFilePath);
    EXPECT_EQ(copy.absolutePath(), RuntimeTempFolder());
    // The copy's name is "Tmp", then uppercase hex digits, then ".pdf".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Tmp[0-9A-F]+\\.pdf$")).match(copy.fileName()).hasMatch());
    EXPECT_EQ(PdfFixtures::RequiresPassword(copy.filePath()).exitCode, 2) << "the copy is not encrypted";
    EXPECT_TRUE(wizard.prompts.shown().empty());
}

TEST(SingleFileAnalysis, AProtectedFileAsksForItsPasswordWhileBusy)
{
    const QString input = Locked(QStringLiteral("secret"), QStringLiteral("boss"));
    WizardDriver wizard;
    // -1 stays in place if the prompt never opens, which keeps that case apart from both 0 and 1.
    int busyDuringPrompt = -1;
    // The queued answers are consumed in order: first the notice message, then the prompt, inside
    // which the busy flag is sampled before the password is typed.
    wizard.prompts.AnswerMessage().AnswerModal([&](QDialog& prompt) {
        busyDuringPrompt = theApp.IsProcessRunning();
        return TypePasswords(wizard.prompts, {QStringLiteral("secret")})(prompt);
    });
    wizard.NextWithFile(input);

    EXPECT_EQ(busyDuringPrompt, 1);
    EXPECT_EQ(wizard.prompts.MessageTexts(), QStringList{kNotice});
    ASSERT_EQ(theApp.m_vecFileDetails.size(), 1u);
    EXPECT_EQ(theApp.m_vecFileDetails.front().strPassword, QStringLiteral("secret"));
    EXPECT_EQ(theApp.m_vecFileDetails.front().strPageCount, QStringLiteral("3"));
    EXPECT_TRUE(QFileInfo::exists(theApp.m_vecFileDetails.front().strDecryptedFilePath));
    // The first three log lines are the selection, the notice and a blank line.
    EXPECT_EQ(LogLines().mid(0, 3), (QStringList{input + QStringLiteral(" pdf file selected"), kNotice, QString()}));
}

TEST(SingleFileAnalysis, LeavingThePromptEndsTheFlow)
{
    const QString input = Locked(QStringLiteral("secret"), QStringLiteral("boss"));
    WizardDriver wizard;
    // Cancel closes the prompt, and the queued message below answers the follow-up that ends the
    // flow.
    wizard.prompts.AnswerMessage().AnswerModal([](QDialog& prompt) {
        Child<QAbstractButton>(prompt, "m_btnCancel")->click();
        return prompt.result();
    });
    wizard.prompts.AnswerMessage();
    wizard.NextWithFile(input);

    const QString left = QStringLiteral("Please enter password to continue the application.");
    EXPECT_EQ(wizard.prompts.MessageTexts(), (QStringList{kNotice, left}));
    EXPECT_EQ(LogLines(), (QStringList{input + QStringLiteral(" pdf file selected"), kNotice, left, QString()}));
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
    // Leaving the prompt stores no record and clears the busy flag.
    EXPECT_TRUE(theApp.m_vecFileDetails.empty());
    EXPECT_TRUE(wizard.mainPage.isVisible());
}

TEST(SingleFileAnalysis, AFailedDecryptionIsReportedAndStopsTheFlow)
{
    const QString input = Locked(QString(), QStringLiteral("boss"));
    // The working folder's place taken by a file: no decrypted copy can be written.
    QFile blocker(RuntimeTempFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WizardDriver wizard;
    wizard.prompts.AnswerMessage();
    wizard.NextWithFile(input);

    const QString text = input + QStringLiteral("\r\nThe temporary working folder ") + RuntimeTempFolder() +
                         QStringLiteral(" cannot be used: it is not a folder.");
    EXPECT_EQ(wizard.prompts.MessageTexts(), QStringList{text});
    EXPECT_EQ(LogLines().mid(1, 2), text.split(QStringLiteral("\r\n")));
    EXPECT_EQ(wizard.Newest<CPDFFileInfoDlg>(), nullptr);
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
}

TEST(SingleFileAnalysis, ANameTakenFirstInTheSharedTemporaryDirectoryNoLongerStopsTheDecryption)
{
    const QString input = Locked(QString(), QStringLiteral("boss"));
    // Any local user can create this name first in the shared directory.
    QFile taken(QDir::tempPath() + QStringLiteral("/TavrinSealkitTmp"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    // The session's value is saved so each row can set or remove the variable, and it is put back
    // after the loop.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const struct {
        const char* name;
        bool runtimeFolder;
        QString copyFolder;
    } rows[] = {
        {"in a session with a runtime folder", true, RuntimeTempFolder()},
        {"in a session without one", false, AccountCacheFolder() + QStringLiteral("/TavrinSealkitTmp")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.runtimeFolder)
            qputenv("XDG_RUNTIME_DIR", runtime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        WizardDriver wizard;
        wizard.NextWithFile(input);

        // Neither row raises any message, so the taken name does not interrupt the decryption.
        EXPECT_TRUE(wizard.prompts.shown().empty());
        ASSERT_EQ(theApp.m_vecFileDetails.size(), 1u);
        const QFileInfo copy(theApp.m_vecFileDetails.front().strDecryptedFilePath);
        EXPECT_EQ(copy.absolutePath(), row.copyFolder);
        EXPECT_EQ(PdfFixtures::RequiresPassword(copy.filePath()).exitCode, 2) << "the copy is written, decrypted";
        EXPECT_NE(wizard.Newest<CPDFFileInfoDlg>(), nullptr);
        // Closing the log before the next row, whose WizardDriver starts its own run.
        theApp.m_LogFile.Close();
    }
    qputenv("XDG_RUNTIME_DIR", runtime);
}

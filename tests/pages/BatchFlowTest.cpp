// A batch protected end to end through the real pages, checked with qpdf and pdfinfo.
#include "BatchTestSupport.h"
#include "WizardDriver.h"

TEST(BatchFlow, ThreeFilesFromTheMainPageToTheirProtectedCopies)
{
    const QString in = TestFolder(QStringLiteral("in"));
    const QString out = TestFolder(QStringLiteral("out"));
    const QString plain = batch::Pdf(in, QStringLiteral("plain.pdf"), QStringLiteral("Plain one"));
    const QString locked = batch::LockedPdf(in, QStringLiteral("locked.pdf"), QStringLiteral("open-me"));
    const QString second = batch::Pdf(TestFolder(QStringLiteral("in/more")), QStringLiteral("plain.pdf"), QStringLiteral("Plain two"));
    // Taken before the run, so the last checks can show that the encrypted input is left byte for
    // byte unchanged.
    const QByteArray lockedBefore = batch::Digest(locked);

    WizardDriver wizard;
    CMultipleFilesDlg* list = wizard.NextWithList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(theApp.m_nFileMode, FILE_MODE_MULTIPLE);
    EXPECT_FALSE(wizard.mainPage.isVisible());

    // The answers are queued before the click, in the order the page asks: a message, the
    // open-files dialog giving all three paths, then for the encrypted file a message answered
    // IDOK and a modal where its password is typed.
    wizard.prompts.AnswerMessage().AnswerOpenFiles({plain, locked, second});
    wizard.prompts.AnswerMessage(kit::IDOK).AnswerModal(batch::TypePassword(QStringLiteral("open-me")));
    WizardDriver::Click(list, "m_btnAddFiles");
    ASSERT_TRUE(WaitForWorkers());
    EXPECT_EQ(batch::ListedPaths(list->FileList()), (QStringList{plain, locked, second}));

    WizardDriver::Click(list, "m_btnNext");
    auto* settings = wizard.Newest<CSecuritySettingsDlg>();
    ASSERT_NE(settings, nullptr);
    wizard.ChooseSecurity(settings, {QStringLiteral("own3r"), QStringLiteral("us3r"), ENCRYPTION_128BIT_AES,
                                     {QStringLiteral("m_chkContentCopying")}});
    WizardDriver::Click(settings, "m_btnNext");
    auto* output = wizard.Newest<CPDFMultipleFileDesPathDlg>();
    ASSERT_NE(output, nullptr);
    // Batch mode leads to the multiple-file output page, and no single-file output page is ever
    // created.
    EXPECT_EQ(wizard.Newest<CPDFDestinationPathDlg>(), nullptr);

    WizardDriver::Type(output, "m_editOutputFolder", out);
    wizard.prompts.AnswerMessage();
    WizardDriver::Click(output, "m_btnProtect");
    ASSERT_TRUE(WaitForWorkers());

    // The final message is the completion text followed by the output folder with one trailing
    // slash.
    EXPECT_EQ(wizard.prompts.MessageTexts().last(), BATCH_COMPLETED_TEXT + out + QLatin1Char('/'));
    const struct {
        const char* name;
        const char* title;
    } outputs[] = {{"TAVRIN_plain.pdf", "Plain one"}, {"TAVRIN_locked.pdf", "Locked"}, {"0TAVRIN_plain.pdf", "Plain two"}};
    for (const auto& expected : outputs) {
        SCOPED_TRACE(expected.name);
        const QString path = out + QLatin1Char('/') + QString::fromLatin1(expected.name);
        const auto encryption = PdfFixtures::Fields(PdfFixtures::ShowEncryption(path, QStringLiteral("own3r")));
        EXPECT_EQ(encryption.value(QStringLiteral("R")), QStringLiteral("4"));
        // Under the PDF standard's P bits, 4, 8, 16 and 32 allow printing, modifying, copying and
        // annotating; masking all four and expecting 16 means copying alone survived from the
        // four.
        EXPECT_EQ(encryption.value(QStringLiteral("P")).toInt() & (4 | 8 | 16 | 32), 16) << "copying only";
        const auto info = PdfFixtures::Fields(PdfFixtures::PdfInfo(path, QStringLiteral("us3r")));
        EXPECT_EQ(info.value(QStringLiteral("Title")), QString::fromLatin1(expected.title));
        // pdfinfo with no password must fail, which shows that a user password was set on each
        // copy.
        EXPECT_NE(PdfFixtures::PdfInfo(path).exitCode, 0) << "refuses without the user password";
    }
    EXPECT_EQ(batch::Digest(locked), lockedBefore) << "inputs are never written";
    // Neither the input's open password nor the user password may reach the log.
    EXPECT_TRUE(batch::LogNeverHolds(QStringLiteral("open-me")));
    EXPECT_TRUE(batch::LogNeverHolds(QStringLiteral("us3r")));
}

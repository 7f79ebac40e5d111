// Every information key of the output, through the real pages of the single-file flow, as pdfinfo
// reads it back.
#include "WizardDriver.h"

// Runs each row through the main, details, security and output pages, then checks every
// information key that pdfinfo reports for the result against what the pages should have carried.
TEST(SingleFileFlow, EveryInformationKeyReachesTheOutputAsPdfinfoReadsIt)
{
    PdfFixtures::DocumentOptions options;
    options.version = "1.5";
    options.info = {{"Title", QStringLiteral("Quarterly report")}, {"Author", QStringLiteral("Ann Lee")},
                    {"Subject", QStringLiteral("Numbers")},        {"Keywords", QStringLiteral("sales, Z\u00fcrich")},
                    {"Creator", QStringLiteral("Writer 7")},       {"Producer", QStringLiteral("Some other tool")}};
    // The dates are written as raw literal strings so the -rawdates read at the end can compare
    // them byte for byte.
    options.rawInfo = {{"CreationDate", "D:20180606153012+05'30'"}, {"ModDate", "D:20200202101010Z"}};
    // What the output page's edits are changed to.
    const std::pair<const char*, QString> edits[] = {
        {"m_editTitle", QStringLiteral("Edited title")},
        {"m_editAuthor", QStringLiteral("Bea Kim")},
        {"m_editSubject", QStringLiteral("Figures")},
        {"m_editKeywords", QStringLiteral("budget, \u00e9t\u00e9")},
        {"m_editCreator", QStringLiteral("Writer 8")},
    };
    const struct {
        const char* name;
        bool protectedInput;
    } rows[] = {{"plain input", false}, {"user-password input", true}};
    int row = 0;
    for (const auto& flow : rows) {
        SCOPED_TRACE(flow.name);
        // The pre-increment gives each row its own input folder, and the output folder below
        // reuses the same number.
        const QString folder = TestFolder(QStringLiteral("info%1").arg(++row));
        QString input = PdfFixtures::WritePdf(folder + QStringLiteral("/plain.pdf"), options);
        QString inputPassword;
        if (flow.protectedInput) {
            inputPassword = QStringLiteral("secret");
            const QString locked = folder + QStringLiteral("/locked.pdf");
            ASSERT_TRUE(PdfFixtures::Encrypt(input, locked, PdfFixtures::Cipher::Aes128, inputPassword,
                                             QStringLiteral("boss")));
            input = locked;
        }
        // The version is read back rather than taken as 1.5, because the protected row's input is
        // the file that qpdf wrote.
        const QString inputVersion =
            PdfFixtures::Fields(PdfFixtures::PdfInfo(input, inputPassword)).value(QStringLiteral("PDF version"));
        ASSERT_FALSE(inputVersion.isEmpty());
        const QString outFolder = TestFolder(QStringLiteral("info-out%1").arg(row));

        WizardDriver wizard;
        // The answers are queued before ReachOutputPage clicks Next, which raises first the
        // message and then the password prompt.
        if (!inputPassword.isEmpty()) {
            wizard.prompts.AnswerMessage();  // the file is password protected
            wizard.prompts.AnswerModal(TypePasswords(wizard.prompts, {inputPassword}));
        }
        auto* output =
            wizard.ReachOutputPage(input, {QStringLiteral("own3r"), QStringLiteral("us3r"), ENCRYPTION_40BIT, {}});
        ASSERT_NE(output, nullptr);
        // The file the run loads loses its information and its version after the analysis, so all
        // the output carries must have come through the pages and the run.
        const PDFFileDetails& details = theApp.m_vecFileDetails.front();
        // A protected input is run from its decrypted copy, so that copy is the file to overwrite.
        const QString runInput = details.bEncrypted ? details.strDecryptedFilePath : details.strFileName;
        // One page, version 1.4 and no information: a run that reread this file would show a wrong
        // version or missing keys.
        ASSERT_FALSE(PdfFixtures::WritePdf(runInput, {.pages = 1, .version = "1.4"}).isEmpty());
        // Producer and both dates are not edited; they are expected to come from the program
        // itself and from the input.
        for (const auto& [edit, text] : edits)
            WizardDriver::Type(output, edit, text);
        WizardDriver::Type(output, "m_editOutputFolder", outFolder);
        wizard.ProtectAndWait(output);

        const QString out = outFolder + QStringLiteral("/Resultant.pdf");
        // The file is opened with the user password chosen on the security page, and -rawdates
        // keeps the dates as they are stored.
        const auto info = PdfFixtures::Fields(PdfFixtures::PdfInfo(out, QStringLiteral("us3r"), {}, {"-rawdates"}));
        const std::pair<const char*, QString> expected[] = {
            {"Title", QStringLiteral("Edited title")},
            {"Author", QStringLiteral("Bea Kim")},
            {"Subject", QStringLiteral("Figures")},
            {"Keywords", QStringLiteral("budget, \u00e9t\u00e9")},
            {"Creator", QStringLiteral("Writer 8")},
            {"Producer", QStringLiteral("Brelvo Sealkit v18.0 by Brelvo Tools")},
            {"CreationDate", QStringLiteral("D:20180606153012+05'30'")},
            {"ModDate", QStringLiteral("D:20200202101010Z")},
            {"PDF version", inputVersion},
        };
        for (const auto& [key, value] : expected)
            EXPECT_EQ(info.value(QString::fromLatin1(key)).toStdString(), value.toStdString()) << key;

        // Closing the log and clearing the file details lets the next row's front() see only its
        // own file.
        theApp.m_LogFile.Close();
        theApp.m_vecFileDetails.clear();
    }
}

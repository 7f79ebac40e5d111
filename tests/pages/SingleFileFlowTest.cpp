// One PDF protected end to end through the real pages, checked with qpdf and pdfinfo.
#include "WizardDriver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace {

// Hashes the whole file with SHA-256. A file that cannot be opened gives an empty array, so a
// missing file compares unequal to any real digest.
QByteArray Digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

enum class InputKind { Plain, UserPassword, OwnerOnly };

// One row of the end-to-end table: the kind of input, the settings to choose on the security page,
// and what qpdf must report for the output.
struct FlowCase {
    const char* name;
    InputKind input;
    SecurityChoice security;
    const char* revision;  // qpdf's R
    int permissionBits;    // the /P bits expected among 3..12 (print 4, modify 8, copy 16, annotate 32, ...)
};

QString MakeInput(InputKind kind, const QString& folder)
{
    // Two pages and four info entries. The raw CreationDate is written exactly as given, so its
    // formatting can be checked in the log.
    PdfFixtures::DocumentOptions options;
    options.pages = 2;
    options.info = {{"Title", QStringLiteral("Quarterly report")}, {"Author", QStringLiteral("Ann Lee")},
                 {"Subject", QStringLiteral("Numbers")}, {"Creator", QStringLiteral("Writer")}};
    options.rawInfo = {{"CreationDate", "D:20180606153012+05'30'"}};
    const QString plain = PdfFixtures::WritePdf(folder + QStringLiteral("/plain.pdf"), options);
    if (kind == InputKind::Plain)
        return plain;
    const QString locked = folder + QStringLiteral("/locked.pdf");
    // Both encrypted kinds share the owner password "boss". Only the UserPassword kind also needs
    // "secret" to open.
    const QString user = kind == InputKind::UserPassword ? QStringLiteral("secret") : QString();
    EXPECT_TRUE(PdfFixtures::Encrypt(plain, locked, PdfFixtures::Cipher::Aes256, user, QStringLiteral("boss")));
    return locked;
}

// The output page's title edited, its author emptied, protected into `folder`.
void EditAndProtect(WizardDriver& wizard, CPDFDestinationPathDlg* output, const QString& title, const QString& folder)
{
    // Every edit is made before the protect step, so the output reflects all three.
    WizardDriver::Type(output, "m_editTitle", title);
    WizardDriver::Type(output, "m_editAuthor", QString());
    WizardDriver::Type(output, "m_editOutputFolder", folder);
    wizard.ProtectAndWait(output);
}

}  // namespace

TEST(SingleFileFlow, ProtectsOneFileAtEveryLevelAsIndependentReadersSeeIt)
{
    // Each SecurityChoice lists the owner password, the user password, the level and the boxes to
    // tick. The bits follow from the ticks, so low-resolution printing (4) plus copying (16) gives
    // 4 | 16 = 20 in the first row.
    const FlowCase cases[] = {
        {"plain input, 40-bit, user password", InputKind::Plain,
         {QStringLiteral("own3r"), QStringLiteral("us3r"), ENCRYPTION_40BIT,
          {QStringLiteral("m_chkLowResPrinting"), QStringLiteral("m_chkContentCopying")}},
         "2", 4 | 16},
        {"user-password input, 128-bit RC4", InputKind::UserPassword,
         {QStringLiteral("own3r"), QString(), ENCRYPTION_128BIT_RC4,
          {QStringLiteral("m_chkChangingDocument"), QStringLiteral("m_chkDocumentAssembly")}},
         "3", 8 | 1024},
        {"owner-only input, 128-bit AES", InputKind::OwnerOnly,
         {QStringLiteral("own3r"), QStringLiteral("us3r"), ENCRYPTION_128BIT_AES,
          {QStringLiteral("m_chkAuthoringComments"), QStringLiteral("m_chkFormFieldFillIn")}},
         "4", 32 | 256},
        {"plain input, 256-bit (R5)", InputKind::Plain,
         {QStringLiteral("own3r"), QStringLiteral("us3r"), ENCRYPTION_256BIT_RC4,
          {QStringLiteral("m_chkHighResPrinting"), QStringLiteral("m_chkDocumentAssembly")}},
         "5", 4 | 2048},  // assembly is not offered at this level; high-resolution printing implies printing
        {"owner-only input, 256-bit AES", InputKind::OwnerOnly,
         {QStringLiteral("own3r"), QString(), ENCRYPTION_256BIT_AES, {QStringLiteral("m_chkContentCopying")}},
         "6", 16},
    };
    int row = 0;
    for (const FlowCase& flow : cases) {
        SCOPED_TRACE(flow.name);
        // row is incremented while naming the input folder, so the first pass uses "case0" and
        // "out1", the second "case1" and "out2".
        const QString folder = TestFolder(QStringLiteral("case%1").arg(row++));
        const QString input = MakeInput(flow.input, folder);
        const QByteArray inputDigest = Digest(input);
        const QString outFolder = TestFolder(QStringLiteral("out%1").arg(row));

        WizardDriver wizard;
        // Only the user-password input raises the notice and the prompt. "wrong" is typed first
        // and refused, then "secret" opens the file.
        if (flow.input == InputKind::UserPassword) {
            wizard.prompts.AnswerMessage();  // the file is password protected
            wizard.prompts.AnswerModal(TypePasswords(wizard.prompts, {QStringLiteral("wrong"), QStringLiteral("secret")}));
        }
        auto* output = wizard.ReachOutputPage(input, flow.security);
        ASSERT_NE(output, nullptr);
        // Accented and CJK characters check that non-ASCII titles reach the output intact.
        EditAndProtect(wizard, output, QStringLiteral("Edited title \u00e9\u4e2d"), outFolder);

        const QString out = outFolder + QStringLiteral("/Resultant.pdf");
        ASSERT_TRUE(QFile::exists(out));
        EXPECT_EQ(wizard.prompts.MessageTexts().last(),
                  QStringLiteral("PDF Protection process completed. Output PDF file path: \r\n") + out);
        EXPECT_EQ(Digest(input), inputDigest) << "the input is never changed";

        const QString user = flow.security.user;
        // Reading with the owner password gives the encryption fields, where R is the revision
        // matched against the row.
        const auto encryption = PdfFixtures::Fields(PdfFixtures::ShowEncryption(out, flow.security.owner));
        EXPECT_EQ(encryption.value(QStringLiteral("R")), QString::fromLatin1(flow.revision));
        // Revision 2 knows only bits 3 to 6; accessibility (bit 10) is always granted from revision 4 on.
        const int checkedBits = flow.security.level == ENCRYPTION_40BIT ? (4 | 8 | 16 | 32)
                                                                          : (4 | 8 | 16 | 32 | 256 | 1024 | 2048);
        const int p = encryption.value(QStringLiteral("P")).toInt();
        // Masking ignores /P bits outside those the row can set.
        EXPECT_EQ(p & checkedBits, flow.permissionBits) << "P = " << p;

        // Read with the user password, which is empty for rows that set none.
        const auto info = PdfFixtures::Fields(PdfFixtures::PdfInfo(out, user));
        EXPECT_EQ(info.value(QStringLiteral("Title")), QStringLiteral("Edited title \u00e9\u4e2d"));
        EXPECT_FALSE(info.contains(QStringLiteral("Author"))) << "an emptied entry is removed";
        EXPECT_EQ(info.value(QStringLiteral("Subject")), QStringLiteral("Numbers"));
        EXPECT_EQ(info.value(QStringLiteral("Producer")), QStringLiteral("Brelvo Sealkit v18.0 by Brelvo Tools"));
        EXPECT_EQ(info.value(QStringLiteral("Pages")), QStringLiteral("2"));
        EXPECT_EQ(PdfFixtures::PdfInfo(out, {}, flow.security.owner).exitCode, 0) << "opens with the owner password";
        // RequiresPassword must report 3 when no user password was set and 0 when one was.
        EXPECT_EQ(PdfFixtures::RequiresPassword(out).exitCode, user.isEmpty() ? 3 : 0);
        if (!user.isEmpty()) {
            EXPECT_NE(PdfFixtures::PdfInfo(out).exitCode, 0) << "refuses without the user password";
        }

        // Closing the log and clearing the records lets the next row start from one record and a
        // new log.
        theApp.m_LogFile.Close();
        theApp.m_vecFileDetails.clear();
    }
}

TEST(SingleFileFlow, TheRunLogHoldsEveryStepInOrder)
{
    const QString input = MakeInput(InputKind::Plain, TestFolder(QStringLiteral("in")));
    const QString outFolder = TestFolder(QStringLiteral("out"));
    WizardDriver wizard;
    // High-resolution printing is ticked at 40-bit, where it is not offered, so it is absent from
    // the logged permissions below.
    auto* output = wizard.ReachOutputPage(
        input, {QStringLiteral("own3r"), QStringLiteral("us3r"), ENCRYPTION_40BIT,
                {QStringLiteral("m_chkLowResPrinting"), QStringLiteral("m_chkContentCopying"),
                 QStringLiteral("m_chkHighResPrinting")}});
    ASSERT_NE(output, nullptr);
    EditAndProtect(wizard, output, QStringLiteral("Edited"), outFolder);

    const QString out = outFolder + QStringLiteral("/Resultant.pdf");
    const QStringList expected = {
        input + QStringLiteral(" pdf file selected"),
        QString(),
        QStringLiteral("Selected PDF File description:"),
        QStringLiteral("PDF File name: ") + input,
        QStringLiteral("PDF File Title: Quarterly report"),
        QStringLiteral("PDF File Subject: Numbers"),
        QStringLiteral("PDF File Author: Ann Lee"),
        QStringLiteral("PDF File Creator: Writer"),
        QStringLiteral("PDF File Producer: "),
        QStringLiteral("PDF File Keywords: "),
        QStringLiteral("PDF File Creation Time: 2018-06-06 15:30:12"),
        QStringLiteral("PDF File Version: 1.7"),
        QStringLiteral("PDF File Size: ") + QString::number(QFileInfo(input).size()),
        QStringLiteral("Total number of pages: 2"),
        QString(),
        QString(),
        QStringLiteral("PDF security settings for output PDF file: "),
        QStringLiteral("Owner Password Applied"),
        QStringLiteral("User Password Applied"),
        QString(),
        QStringLiteral("Encryption Level: 40-Bit encryption"),
        QString(),
        QStringLiteral("PDF User permissions for output PDF file: "),
        QStringLiteral("Allow Low Resolution Printing"),
        QStringLiteral("Allow Content Copying or Extraction"),
        QString(),
        QStringLiteral("Output PDF File path: "),
        out,
        QString(),
        QStringLiteral("Output PDF file details:"),
        QStringLiteral("PDF file version:1.7"),
        QStringLiteral("PDF file Author:"),
        QStringLiteral("PDF file Title:Edited"),
        QStringLiteral("PDF file Subject:Numbers"),
        QStringLiteral("PDF file Keywords:"),
        QStringLiteral("PDF file Creator:Writer"),
        QStringLiteral("PDF file Producer:Brelvo Sealkit v18.0 by Brelvo Tools"),
        QStringLiteral("PDF file Creation Date:D:20180606153012+05'30'"),
        QStringLiteral("PDF file Modification Date:"),
        QString(),
        QStringLiteral("PDF Protection process completed. Output PDF file path: "),
        out,
        QString(),
    };
    const QStringList lines = LogLines();
    // Comparing line by line up to the longer list, with placeholders, reports each missing or
    // extra line with its index.
    for (qsizetype i = 0; i < std::max(lines.size(), expected.size()); ++i)
        EXPECT_EQ(lines.value(i, QStringLiteral("<missing>")), expected.value(i, QStringLiteral("<none>")))
            << "log line " << i;
    // The byte pattern is built with an explicit length of 10 because it contains zero bytes, at
    // which a plain C string would stop.
    EXPECT_FALSE(LogBytes().contains(QByteArray("o\0w\0n\0\x33\0r", 10))) << "passwords never reach the log";
}

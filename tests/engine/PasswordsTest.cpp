#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

TEST(Passwords, NonAsciiPasswordsOpenInEveryReaderAtEveryLevel)
{
    struct Password {
        const char* name;
        QString text;
        bool fitsPdfDoc;
    };
    const Password passwords[] = {
        {"latin letters", QString::fromUtf8("pässwörd"), true},
        {"letters outside pdfdoc", QString::fromUtf8("пароль-密码"), false},
    };
    QTemporaryDir dir;
    const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"));

    for (const Password& password : passwords) {
        for (int strength = 0; strength <= 4; ++strength) {
            const std::string row = std::string(password.name) + " at " + kDescriptionOf[strength] + " r" +
                                    kRevisionOf[strength];
            SCOPED_TRACE(row);
            const QString out = dir.filePath(QString::fromStdString(row).replace(' ', '-') + ".pdf");
            const QString owner = QString::fromUtf8("Ö-") + password.text;
            CPdfEngine engine;
            const QString failure =
                Protect(engine, plain, out, owner, password.text, strength, Encode(engine, kAllGranted));
            if (!failure.isEmpty()) {
                ADD_FAILURE() << failure.toStdString();
                continue;
            }
            const PdfFixtures::ToolResult asUser = PdfFixtures::ShowEncryption(out, password.text);
            EXPECT_TRUE(asUser.output.contains("Supplied password is user password")) << asUser.output.toStdString();
            const PdfFixtures::ToolResult asOwner = PdfFixtures::ShowEncryption(out, owner);
            EXPECT_TRUE(asOwner.output.contains("Supplied password is owner password")) << asOwner.output.toStdString();

            // pdfinfo hands the password's bytes to the document unchanged, so it gets the form the
            // level prescribes: PDFDocEncoding up to revision 4, UTF-8 from revision 5.
            const QByteArray bytes = strength < 3 && password.fitsPdfDoc ? password.text.toLatin1()
                                                                           : password.text.toUtf8();
            const PdfFixtures::ToolResult info = PdfFixtures::PdfInfoWithPasswordBytes(out, bytes);
            EXPECT_EQ(info.exitCode, 0) << info.output.toStdString();

            for (const QString& opening : {password.text, owner}) {
                const int analysis = engine.DPLAnalyseFile(out, opening);
                EXPECT_GT(analysis, 0) << engine.DPLLastErrorCode();
                EXPECT_EQ(engine.DPLGetAnalysisInfo(analysis, ANALYSIS_ENCRYPTION), kDescriptionOf[strength]);
            }
            const int handle = engine.DPLDAOpenFile(out, password.text);
            EXPECT_GT(handle, 0);
            EXPECT_EQ(engine.DPLDACloseFile(handle), 1);
            EXPECT_EQ(engine.DPLAnalyseFile(out, QString::fromUtf8("passwörd")), 0);
            EXPECT_EQ(engine.DPLLastErrorCode(), PDF_ERROR_INVALID_PASSWORD);
        }
    }
}

TEST(Passwords, FilesFromOtherWritersOpenWithTheirNonAsciiPassword)
{
    // qpdf's command line writes PDFDocEncoding below 256 bits and UTF-8 at 256 bits.
    const QString password = QString::fromUtf8("Grüße");
    const PdfFixtures::Cipher ciphers[] = {PdfFixtures::Cipher::Rc4_40, PdfFixtures::Cipher::Rc4_128,
                                           PdfFixtures::Cipher::Aes128, PdfFixtures::Cipher::Aes256};
    QTemporaryDir dir;
    const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"));
    int index = 0;
    for (const PdfFixtures::Cipher cipher : ciphers) {
        SCOPED_TRACE(index);
        const QString out = dir.filePath(QStringLiteral("qpdf-%1.pdf").arg(index++));
        ASSERT_TRUE(PdfFixtures::Encrypt(plain, out, cipher, password, "owner"));
        CPdfEngine engine;
        EXPECT_EQ(engine.DPLLoadFromFile(out, password), 1) << engine.DPLLastErrorCode();
    }
}

}  // namespace

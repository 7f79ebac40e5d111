/*
 * Checks that passwords with non-ASCII letters, and long passwords, protect a document so that the
 * outside tools behind PdfFixtures and the engine itself open it at strengths 0 to 4. It also
 * checks that files encrypted by another writer open in the engine with such a password. Each case
 * protects a small generated PDF through Protect, with every permission granted. It then asks
 * ShowEncryption, PdfInfoWithPasswordBytes, MutoolInfo and the engine whether the user and owner
 * passwords are recognised, and it checks that a wrong password is refused. Each row runs under
 * SCOPED_TRACE with a name that also names its output file, so a failure points at its password,
 * level and revision.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

TEST(Passwords, NonAsciiPasswordsOpenInEveryReaderAtEveryLevel)
{
    // fitsPdfDoc says whether the text has the single-byte form that the pdfinfo check below hands
    // over at strengths 0 to 2.
    struct Password {
        const char* name;
        QString text;
        bool fitsPdfDoc;
    };
    // One password whose letters have a single-byte form, and one made only of letters that have
    // none, so both branches of the byte choice below are taken.
    const Password passwords[] = {
        {"latin letters", QString::fromUtf8("pässwörd"), true},
        {"letters outside pdfdoc", QString::fromUtf8("пароль-密码"), false},
    };
    // One temporary folder holds the plain input and every protected output, and it is removed
    // with them when the test ends.
    QTemporaryDir dir;
    const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"));

    for (const Password& password : passwords) {
        for (int strength = 0; strength <= 4; ++strength) {
            // For example "latin letters at " followed by kDescriptionOf[2], " r" and
            // kRevisionOf[2]. Both tables are indexed by the same strength, so they need at least
            // five entries.
            const std::string row = std::string(password.name) + " at " + kDescriptionOf[strength] + " r" +
                                    kRevisionOf[strength];
            SCOPED_TRACE(row);
            // Spaces become dashes so that each row writes a file of its own and the name says
            // which row made it.
            const QString out = dir.filePath(QString::fromStdString(row).replace(' ', '-') + ".pdf");
            // The owner password differs from the user password and holds a non-ASCII letter too,
            // so the owner path is tested with non-ASCII input as well.
            const QString owner = QString::fromUtf8("Ö-") + password.text;
            // A fresh engine for each row, so no state from an earlier strength or password
            // carries over.
            CPdfEngine engine;
            const QString failure =
                Protect(engine, plain, out, owner, password.text, strength, Encode(engine, kAllGranted));
            // A non-empty text from Protect means no output was written. The later checks would
            // only read a missing file, so the row is recorded as failed and skipped.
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

            // Each of the two passwords must open the file in the engine's analysis, and the
            // analysis must report the same description as the strength it was protected at.
            for (const QString& opening : {password.text, owner}) {
                const int analysis = engine.DPLAnalyseFile(out, opening);
                EXPECT_GT(analysis, 0) << engine.DPLLastErrorCode();
                EXPECT_EQ(engine.DPLGetAnalysisInfo(analysis, ANALYSIS_ENCRYPTION), kDescriptionOf[strength]);
            }
            // The engine's other way of opening must also accept the user password: a positive
            // handle that closes with 1.
            const int handle = engine.DPLDAOpenFile(out, password.text);
            EXPECT_GT(handle, 0);
            EXPECT_EQ(engine.DPLDACloseFile(handle), 1);
            // This text differs from both passwords of every row, so the analysis must fail with 0
            // and leave the wrong-password code as the last error.
            EXPECT_EQ(engine.DPLAnalyseFile(out, QString::fromUtf8("passwörd")), 0);
            EXPECT_EQ(engine.DPLLastErrorCode(), PDF_ERROR_INVALID_PASSWORD);
        }
    }
}

// A password of exactly `bytes` UTF-8 bytes: ASCII letters up front to make up the length, then the
// script's character repeated, so a cut at a fixed byte count can fall inside a character.
QString PasswordOfBytes(const QString& character, int bytes)
{
    // The size in bytes of one character in UTF-8. For example, for "€" the width is 3 and a
    // request for 128 bytes gives 128 % 3 = 2 letters x and then 42 euro signs: 2 + 126 = 128
    // bytes.
    const int width = static_cast<int>(character.toUtf8().size());
    return QString(bytes % width, QLatin1Char('x')) + character.repeated(bytes / width);
}

// For every length, script and strength, this test protects with passwords of exactly that many
// UTF-8 bytes and checks that each tool opens the file with the password as typed.
TEST(Passwords, LongPasswordsOpenAsTypedAtEveryLevel)
{
    struct Script {
        const char* name;
        QString character;
    };
    const Script scripts[] = {
        {"ascii", "A"},
        {"two-byte", QString::fromUtf8("é")},
        {"three-byte", QString::fromUtf8("€")},
    };
    // Lengths on both sides of 127 and 128 and far beyond them, so that any cut at a fixed byte
    // count is crossed by some row.
    const int lengths[] = {127, 128, 200, 1000};
    QTemporaryDir dir;
    const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"));

    for (const int length : lengths) {
        for (const Script& script : scripts) {
            for (int strength = 0; strength <= 4; ++strength) {
                const std::string row = std::to_string(length) + " bytes " + script.name + " at " +
                                        kDescriptionOf[strength] + " r" + kRevisionOf[strength];
                SCOPED_TRACE(row);
                const QString out = dir.filePath(QString::fromStdString(row).replace(' ', '-') + ".pdf");
                const QString user = PasswordOfBytes(script.character, length);
                // "O" plus length - 1 bytes is again exactly length bytes, and it differs from the
                // user password. For example, at 127 bytes of "é" that is "O" followed by 63 "é",
                // while the user password is "x" followed by 63 "é".
                const QString owner = "O" + PasswordOfBytes(script.character, length - 1);
                // This guards the helper: if the password were not exactly the length the row
                // names, the row would test nothing.
                ASSERT_EQ(user.toUtf8().size(), length);
                CPdfEngine engine;
                // A fresh engine and a separately named output for each length, script and
                // strength.
                const QString failure = Protect(engine, plain, out, owner, user, strength, Encode(engine, kAllGranted));
                if (!failure.isEmpty()) {
                    ADD_FAILURE() << failure.toStdString();
                    continue;
                }
                struct Opening {
                    const char* who;
                    QString password;
                    const char* supplied;
                };
                // The user and owner passwords must each be recognised as their own role by
                // ShowEncryption, open in MutoolInfo with exit code 0, and pass the engine's
                // analysis.
                const Opening openings[] = {{"user", user, "Supplied password is user password"},
                                            {"owner", owner, "Supplied password is owner password"}};
                for (const Opening& opening : openings) {
                    const PdfFixtures::ToolResult qpdf = PdfFixtures::ShowEncryption(out, opening.password);
                    EXPECT_TRUE(qpdf.output.contains(opening.supplied))
                        << opening.who << ": " << qpdf.output.toStdString();
                    const PdfFixtures::ToolResult mutool = PdfFixtures::MutoolInfo(out, opening.password);
                    EXPECT_EQ(mutool.exitCode, 0) << opening.who << ": " << mutool.output.toStdString();
                    EXPECT_GT(engine.DPLAnalyseFile(out, opening.password), 0)
                        << opening.who << ": " << engine.DPLLastErrorCode();
                }
                // A password with one extra leading letter must be refused. An exit code of 1
                // shows that the tool checks the whole password and not a prefix of it.
                EXPECT_EQ(PdfFixtures::MutoolInfo(out, "x" + user).exitCode, 1) << "a different password opens it";
            }
        }
    }
}

// For every cipher, PdfFixtures::Encrypt protects the plain PDF with the same non-ASCII user
// password, and the engine must load each result with that password.
TEST(Passwords, FilesFromOtherWritersOpenWithTheirNonAsciiPassword)
{
    // qpdf's command line writes PDFDocEncoding below 256 bits and UTF-8 at 256 bits.
    const QString password = QString::fromUtf8("Grüße");
    const PdfFixtures::Cipher ciphers[] = {PdfFixtures::Cipher::Rc4_40, PdfFixtures::Cipher::Rc4_128,
                                           PdfFixtures::Cipher::Aes128, PdfFixtures::Cipher::Aes256};
    QTemporaryDir dir;
    const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"));
    // The index names each output file and the trace, since the cipher values themselves are not
    // printed.
    int index = 0;
    for (const PdfFixtures::Cipher cipher : ciphers) {
        SCOPED_TRACE(index);
        const QString out = dir.filePath(QStringLiteral("qpdf-%1.pdf").arg(index++));
        // If the other writer cannot make the file, there is nothing to open, so the loop stops
        // here.
        ASSERT_TRUE(PdfFixtures::Encrypt(plain, out, cipher, password, "owner"));
        CPdfEngine engine;
        // DPLLoadFromFile answers 1 on success. On failure the last error code is printed to tell
        // a wrong password from other refusals.
        EXPECT_EQ(engine.DPLLoadFromFile(out, password), 1) << engine.DPLLastErrorCode();
    }
}

}  // namespace

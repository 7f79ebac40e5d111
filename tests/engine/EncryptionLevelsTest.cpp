/*
 * Runs every encryption strength from 0 to 4 with several permission sets through load, encrypt
 * and save, then reads each output back with qpdf, pdfinfo and the engine's own analysis. The
 * expected revision, algorithm names and stored /P come from the tables and WrittenPermissions in
 * the shared test support. That way one row checks password roles, permissions and cipher in all
 * three readers. A second test gives DPLEncrypt strengths and permission values outside the
 * accepted range and expects a refusal with a given error code.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// strength indexes kRevisionOf, kDescriptionOf and kPdfInfoAlgorithmOf; an empty user password
// makes the file open with no password at all.
struct LevelRow {
    const char* name;
    int strength;
    QString user;
    QString owner;
    PermissionFlags flags;
};

QString YesNo(bool value) { return value ? "yes" : "no"; }

TEST(EncryptionLevels, EveryLevelAndPermissionSetReadsBackInQpdfAndPdfinfo)
{
    const LevelRow rows[] = {
        {"rc4-40 all granted", 0, "u0", "o0", kAllGranted},
        {"rc4-40 owner only, nothing granted", 0, "", "o0", kNoneGranted},
        {"rc4-40 print and annotate", 0, "u0", "o0", {.print = 1, .annotate = 1}},
        {"rc4-128 all granted", 1, "u1", "o1", kAllGranted},
        {"rc4-128 owner only, nothing granted", 1, "", "o1", kNoneGranted},
        {"rc4-128 high-quality print alone, copy", 1, "u1", "o1", {.copy = 1, .printFull = 1}},
        {"aes-128 all granted", 2, "u2", "o2", kAllGranted},
        {"aes-128 owner only, nothing granted", 2, "", "o2", kNoneGranted},
        {"aes-128 forms, accessibility, assembly", 2, "u2", "o2", {.fillForms = 1, .accessibility = 1, .assemble = 1}},
        {"aes-256 r5 all granted", 3, "u3", "o3", kAllGranted},
        {"aes-256 r5 owner only, nothing granted", 3, "", "o3", kNoneGranted},
        {"aes-256 r5 low print, change", 3, "u3", "o3", {.print = 1, .change = 1}},
        {"aes-256 r6 all granted", 4, "u4", "o4", kAllGranted},
        {"aes-256 r6 owner only, nothing granted", 4, "", "o4", kNoneGranted},
        {"aes-256 r6 full print, copy, annotate, forms", 4, "u4", "o4",
         {.copy = 1, .annotate = 1, .fillForms = 1, .printFull = 1}},
    };
    QTemporaryDir dir;
    const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"), {.pages = 2});

    for (const LevelRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row writes its own file, named after the row with spaces turned into dashes.
        const QString out = dir.filePath(QString(row.name).replace(' ', '-') + ".pdf");
        CPdfEngine engine;
        const int requested = Encode(engine, row.flags);
        const QString failure = Protect(engine, plain, out, row.owner, row.user, row.strength, requested);
        // A failed protection skips the readers, which would only repeat the failure on a missing
        // file.
        if (!failure.isEmpty()) {
            ADD_FAILURE() << failure.toStdString();
            continue;
        }
        // What qpdf actually stores: a strength-0 request keeps only its 0x3C bits and gets every
        // bit from 0x40 up set, while strengths 2 to 4 gain 0x200.
        const int written = WrittenPermissions(row.strength, requested);
        const auto p = static_cast<unsigned>(written);

        struct Opening {
            QString password;
            const char* supplied;
        };
        // The owner password always opens the file; the user password is tried only when there is
        // one, and qpdf must report which role matched.
        QList<Opening> openings{{row.owner, "Supplied password is owner password"}};
        if (!row.user.isEmpty())
            openings.append({row.user, "Supplied password is user password"});
        for (const Opening& opening : openings) {
            const PdfFixtures::ToolResult shown = PdfFixtures::ShowEncryption(out, opening.password);
            EXPECT_EQ(shown.exitCode, 0) << shown.output.toStdString();
            EXPECT_TRUE(shown.output.contains(opening.supplied)) << shown.output.toStdString();
            const auto fields = PdfFixtures::Fields(shown);
            EXPECT_EQ(fields.value("R"), kRevisionOf[row.strength]);
            EXPECT_EQ(fields.value("P"), QString::number(written));
            // Strength 2 uses AESv2, strengths 3 and 4 both use AESv3.
            if (row.strength >= 2) {
                const QString method = row.strength == 2 ? "AESv2" : "AESv3";
                EXPECT_EQ(fields.value("stream encryption method"), method);
                EXPECT_EQ(fields.value("string encryption method"), method);
            }
        }

        // Without a password, owner-only files open (RequiresPassword answers 3 and pdfinfo
        // succeeds), while files with a user password are refused.
        EXPECT_EQ(PdfFixtures::RequiresPassword(out).exitCode, row.user.isEmpty() ? 3 : 0);
        EXPECT_EQ(PdfFixtures::ShowEncryption(out).output.contains("Incorrect password supplied"),
                  !row.user.isEmpty());
        EXPECT_EQ(PdfFixtures::PdfInfo(out).exitCode == 0, row.user.isEmpty());

        const PdfFixtures::ToolResult info = PdfFixtures::PdfInfo(out, row.user);
        EXPECT_EQ(info.exitCode, 0) << info.output.toStdString();
        // pdfinfo's four flags come from the stored value, not the requested one: 0x4 print, 0x10
        // copy, 0x8 change, 0x20 add notes.
        const QString expectedEncrypted = QStringLiteral("yes (print:%1 copy:%2 change:%3 addNotes:%4 algorithm:%5)")
                                              .arg(YesNo(p & 0x4u), YesNo(p & 0x10u), YesNo(p & 0x8u),
                                                   YesNo(p & 0x20u), kPdfInfoAlgorithmOf[row.strength]);
        EXPECT_EQ(PdfFixtures::PdfInfoFields(info).value("Encrypted"), expectedEncrypted);
        // The third PdfInfo argument passes the owner password; qpdf's check must also pass with
        // it.
        EXPECT_EQ(PdfFixtures::PdfInfo(out, {}, row.owner).exitCode, 0);
        EXPECT_EQ(PdfFixtures::QpdfCheck(out, row.owner).exitCode, 0);

        // The engine reads its own output with the user password, which is empty for owner-only
        // rows.
        const int analysis = engine.DPLAnalyseFile(out, row.user);
        EXPECT_GT(analysis, 0) << engine.DPLLastErrorCode();
        EXPECT_EQ(engine.DPLGetAnalysisInfo(analysis, ANALYSIS_PERMISSIONS), QString::number(written));
        EXPECT_EQ(engine.DPLGetAnalysisInfo(analysis, ANALYSIS_ENCRYPTION), kDescriptionOf[row.strength]);
    }
}

TEST(EncryptionLevels, RefusesStrengthAndPermissionsOutsideTheirRange)
{
    QTemporaryDir dir;
    const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"));
    CPdfEngine engine;
    ASSERT_EQ(engine.DPLLoadFromFile(plain, {}), 1);
    const int valid = Encode(engine, kAllGranted);
    struct Row {
        const char* name;
        int strength;
        int permissions;
        int code;
    };
    // Strengths outside 0 to 4 answer 101. Permission rows follow the /P layout: bits 1-2 (0x3)
    // must be clear, bits 7-8 (0xC0) and 13-32 set, and high-quality print, kept in valid, needs
    // print (0x4). 0x0FFC clears bits 13-32 and zero drops every required bit; each of these
    // answers 102.
    const Row rows[] = {
        {"strength below range", -1, valid, 101},
        {"strength above range", 5, valid, 101},
        {"reserved low bits set", 4, valid | 0x3, 102},
        {"reserved high bits clear", 4, 0x0FFC, 102},
        {"bits 7-8 clear", 4, valid & ~0xC0, 102},
        {"high-quality print without print", 4, valid & ~0x4, 102},
        {"zero", 4, 0, 102},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(engine.DPLEncrypt("o", "u", row.strength, row.permissions), 0);
        EXPECT_EQ(engine.DPLLastErrorCode(), row.code);
    }
}

}  // namespace

/*
 * Checks the engine's document analysis. Each fixture is written or encrypted into a temporary
 * folder, opened with DPLAnalyseFile under a password, and read back item by item with
 * DPLGetAnalysisInfo. The results are compared with what was written, or with qpdf's reading of
 * the same file. Further tests show that unknown items, unknown ids and deleted analyses answer an
 * empty string while other analyses stay readable. A file with a damaged cross-reference offset
 * must still analyse, load and save without anything reaching standard error.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

const QString kLatinTitle = QString::fromUtf8("Grüße aus Köln");
const QString kWideTitle = QString::fromUtf8("Отчёт 标题 \xF0\x9F\x98\x80");  // a character beyond U+FFFF too
const QByteArray kCreated = "D:20180606153012+05'30'";
const QByteArray kModified = "D:20200101000000Z";

// Three pages, PDF version 1.6, six text Info entries and two dates given as raw bytes, so each
// analysis item below can be compared with exactly what was written.
PdfFixtures::DocumentOptions Described()
{
    PdfFixtures::DocumentOptions options;
    options.pages = 3;
    options.version = "1.6";
    options.info = {{"Author", "Ann Author"}, {"Title", kLatinTitle}, {"Subject", "Sub"},  {"Keywords", "k1, k2"},
                 {"Creator", "Maker"},     {"Producer", "Prod"}};
    options.rawInfo = {{"CreationDate", kCreated}, {"ModDate", kModified}};
    return options;
}

struct AnalysisRow {
    const char* name;
    std::function<QString(const QString& dir)> make;  // returns the fixture's path
    QString password;
    QMap<int, QString> expected;  // items not listed are not checked here
};

TEST(Analysis, ItemsOfFixturesMatchWhatWasWritten)
{
    QTemporaryDir dir;
    const QString described = PdfFixtures::WritePdf(dir.filePath("described.pdf"), Described());
    // Builds a row's maker that encrypts the described file into the row's folder under owner
    // password owner-pw and the given user password. It answers an empty path when Encrypt fails,
    // which the loop's ASSERT_FALSE then reports.
    auto encrypted = [&described](const char* name, PdfFixtures::Cipher cipher, const QString& user) {
        return [=](const QString& folder) {
            const QString out = folder + "/" + name;
            return PdfFixtures::Encrypt(described, out, cipher, user, "owner-pw") ? out : QString();
        };
    };
    // What the described fixture should show once it is readable; rows that add or change items
    // start from this map through with.
    const QMap<int, QString> describedItems{{ANALYSIS_AUTHOR, "Ann Author"},  {ANALYSIS_TITLE, kLatinTitle},
                                            {ANALYSIS_SUBJECT, "Sub"},        {ANALYSIS_KEYWORDS, "k1, k2"},
                                            {ANALYSIS_CREATOR, "Maker"},      {ANALYSIS_PRODUCER, "Prod"},
                                            {ANALYSIS_PDF_VERSION, "1.6"},    {ANALYSIS_PAGE_COUNT, "3"},
                                            {ANALYSIS_CREATION_DATE, kCreated}, {ANALYSIS_MODIFICATION_DATE, kModified}};
    // Copies describedItems and lets each extra entry add or override one item, e.g. the rc4-40
    // row keeps all ten described items and adds ANALYSIS_ENCRYPTION.
    auto with = [&describedItems](QMap<int, QString> extra) {
        QMap<int, QString> all = describedItems;
        for (auto it = extra.begin(); it != extra.end(); ++it)
            all[it.key()] = it.value();
        return all;
    };
    // The owner-only row supplies no password yet still reads title and page count. The aes-256
    // row reads with the owner password. The two UTF-16 rows cover titles outside and inside what
    // PDFDocEncoding can hold, and the wide file's missing Author and CreationDate must answer
    // empty.
    const AnalysisRow rows[] = {
        {"unencrypted", [&](const QString&) { return described; }, "",
         with({{ANALYSIS_PERMISSIONS, ""}, {ANALYSIS_ENCRYPTION, "None"}})},
        {"owner only aes-256, empty password", encrypted("owner-only.pdf", PdfFixtures::Cipher::Aes256, ""), "",
         {{ANALYSIS_ENCRYPTION, "AES 256-bit"}, {ANALYSIS_TITLE, kLatinTitle}, {ANALYSIS_PAGE_COUNT, "3"}}},
        {"user password rc4-40", encrypted("rc4-40.pdf", PdfFixtures::Cipher::Rc4_40, "user-pw"), "user-pw",
         with({{ANALYSIS_ENCRYPTION, "RC4 40-bit"}})},
        {"user password rc4-128", encrypted("rc4-128.pdf", PdfFixtures::Cipher::Rc4_128, "user-pw"), "user-pw",
         with({{ANALYSIS_ENCRYPTION, "RC4 128-bit"}})},
        {"user password aes-128", encrypted("aes-128.pdf", PdfFixtures::Cipher::Aes128, "user-pw"), "user-pw",
         with({{ANALYSIS_ENCRYPTION, "AES 128-bit"}})},
        {"user password aes-256 read with owner password", encrypted("aes-256.pdf", PdfFixtures::Cipher::Aes256, "user-pw"),
         "owner-pw", with({{ANALYSIS_ENCRYPTION, "AES 256-bit"}, {ANALYSIS_PDF_VERSION, "1.7"}})},  // qpdf raised it
        {"utf-16 title beyond pdfdoc",
         [](const QString& folder) {
             return PdfFixtures::WritePdf(folder + "/wide.pdf", {.info = {{"Title", kWideTitle}}});
         },
         "", {{ANALYSIS_TITLE, kWideTitle}, {ANALYSIS_AUTHOR, ""}, {ANALYSIS_CREATION_DATE, ""}}},
        {"utf-16 title that pdfdoc could hold",
         [](const QString& folder) {
             return PdfFixtures::WritePdf(folder + "/latin-as-utf16.pdf",
                                          {.info = {{"Title", kLatinTitle}}, .utf16 = true});
         },
         "", {{ANALYSIS_TITLE, kLatinTitle}}},
    };

    for (const AnalysisRow& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one temporary folder, so each maker writes its own file name.
        const QString path = row.make(dir.path());
        ASSERT_FALSE(path.isEmpty());
        CPdfEngine engine;
        // A positive answer is the analysis id and 0 a failure, in which case the engine's last
        // error code is printed.
        const int analysis = engine.DPLAnalyseFile(path, row.password);
        ASSERT_GT(analysis, 0) << engine.DPLLastErrorCode();
        EXPECT_EQ(engine.DPLGetAnalysisInfo(analysis, ANALYSIS_FILE_NAME), path);
        EXPECT_EQ(engine.DPLGetAnalysisInfo(analysis, ANALYSIS_FILE_SIZE), QString::number(QFileInfo(path).size()));
        for (auto it = row.expected.begin(); it != row.expected.end(); ++it)
            EXPECT_EQ(engine.DPLGetAnalysisInfo(analysis, it.key()), it.value()) << "item " << it.key();
        // Permissions are compared only for encrypted rows, against the /P qpdf reports when
        // opened with the same password rather than a fixed number.
        if (row.expected.contains(ANALYSIS_ENCRYPTION) && row.expected[ANALYSIS_ENCRYPTION] != "None") {
            // /P as qpdf reads it from the same file.
            const auto shown = PdfFixtures::Fields(PdfFixtures::ShowEncryption(path, row.password));
            EXPECT_EQ(engine.DPLGetAnalysisInfo(analysis, ANALYSIS_PERMISSIONS), shown.value("P"));
        }
    }
}

TEST(Analysis, UnknownItemsAndIdsAnswerEmpty)
{
    QTemporaryDir dir;
    const QString path = PdfFixtures::WritePdf(dir.filePath("plain.pdf"));
    CPdfEngine engine;
    const int analysis = engine.DPLAnalyseFile(path, {});
    ASSERT_GT(analysis, 0);
    // Analysing the same file again must yield a new id, not reuse the first.
    const int second = engine.DPLAnalyseFile(path, {});
    EXPECT_NE(second, analysis);
    struct Row {
        const char* name;
        int analysis;
        int item;
    };
    // Items -1 and 14 fall outside the answered items. The third id is built to differ from both
    // live ids, and 0 is the value DPLAnalyseFile answers on failure.
    const Row rows[] = {{"item below range", analysis, -1},
                        {"item above range", analysis, 14},
                        {"unknown analysis", analysis + second + 100, ANALYSIS_PAGE_COUNT},
                        {"analysis id zero", 0, ANALYSIS_PAGE_COUNT}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(engine.DPLGetAnalysisInfo(row.analysis, row.item), QString());
    }
    // Deleting answers 1 the first time and 0 once the id is gone, while the other analysis keeps
    // answering its page count.
    EXPECT_EQ(engine.DPLDeleteAnalysis(analysis), 1);
    EXPECT_EQ(engine.DPLGetAnalysisInfo(analysis, ANALYSIS_PAGE_COUNT), QString());
    EXPECT_EQ(engine.DPLGetAnalysisInfo(second, ANALYSIS_PAGE_COUNT), "1");
    EXPECT_EQ(engine.DPLDeleteAnalysis(analysis), 0);
}

TEST(Analysis, RecoverableDamageReadsAndNothingIsPrinted)
{
    QTemporaryDir dir;
    const QString path = PdfFixtures::WritePdf(dir.filePath("wrong-xref-offset.pdf"), {.pages = 4});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // 10 is the length of "startxref\n", so at is the first byte of the offset number that follows
    // it.
    const qsizetype at = bytes.lastIndexOf("startxref\n") + 10;
    // Only the offset's digits up to the line end are replaced.
    bytes.replace(at, bytes.indexOf('\n', at) - at, "7");  // points into the header
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    // Whatever qpdf would warn about must not reach the program's standard error.
    const QString captured = dir.filePath("stderr.txt");
    // Flushing first keeps earlier buffered output out of the capture file; saved holds the
    // original descriptor so fd 2 can be restored afterwards.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int capture = open(QFile::encodeName(captured).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(capture, STDERR_FILENO);
    CPdfEngine engine;
    const int analysis = engine.DPLAnalyseFile(path, {});
    const QString pages = engine.DPLGetAnalysisInfo(analysis, ANALYSIS_PAGE_COUNT);
    const int loaded = engine.DPLLoadFromFile(path, {});
    const int savedOk = engine.DPLSaveToFile(dir.filePath("repaired.pdf"));
    // Flushing again before restoring makes anything still buffered from the engine's calls land
    // in the capture file.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(capture);

    EXPECT_GT(analysis, 0) << engine.DPLLastErrorCode();
    EXPECT_EQ(pages, "4");
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(savedOk, 1);
    // The saved copy must pass qpdf's check.
    EXPECT_EQ(PdfFixtures::QpdfCheck(dir.filePath("repaired.pdf")).exitCode, 0);
    // An empty capture file means analysis, load and save all wrote nothing to standard error.
    EXPECT_EQ(QFileInfo(captured).size(), 0);
}

}  // namespace

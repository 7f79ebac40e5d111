/*
 * Tests the application's run log through the global theApp. CreateLogFile names the log from a
 * start time, opens it and writes a header, and Log appends lines to it. m_LogFile is the open
 * file, which refuses a second opener and keeps concurrent writes whole. LoggedText and
 * LoggedRawName escape control and line-breaking characters, so text taken from files cannot start
 * a new log line. Each file test creates the log first and compares the bytes read back by
 * LogBytes against exact expected sizes.
 */
#include "LoggedText.h"
#include "SealkitProjApp.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>

namespace {

QByteArray Utf16(const QString& text)
{
    // Copies the string's UTF-16 code units in host byte order, two bytes per unit, with no
    // byte-order mark and no terminator.
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// The start time is 5 March 2024 at 09:07:03. Every part is chosen with a single digit where
// possible, so any padding would show in the file name.
const QDateTime kStart(QDate(2024, 3, 5), QTime(9, 7, 3));

QString LogFolder()
{
    return QDir::homePath() + QStringLiteral("/Desktop/Brelvo Sealkit");
}

}  // namespace

TEST(RunLog, IsNamedAfterTheStartWithoutLeadingZeros)
{
    ASSERT_TRUE(theApp.CreateLogFile(kStart));
    // The name reads day-month-year-hour-minute-second without padding, so this start time becomes
    // 5-3-2024-9-7-3.
    EXPECT_EQ(theApp.m_strLogFilePath, LogFolder() + QStringLiteral("/BrelvoSealkit_log_5-3-2024-9-7-3.txt"));
    EXPECT_TRUE(QFileInfo::exists(theApp.m_strLogFilePath));
}

TEST(RunLog, HeaderAndEntriesAreUtf16WithoutTerminators)
{
    ASSERT_TRUE(theApp.CreateLogFile(kStart));
    // The header is a byte-order mark, then 149 asterisks with CRLF, then another CRLF. That is 2
    // + (149 + 2) * 2 + 4 bytes, the 2 + 302 + 4 used in the size checks below.
    const QByteArray header = QByteArray("\xFF\xFE", 2) + Utf16(QString(149, QLatin1Char('*')) + "\r\n\r\n");
    EXPECT_EQ(LogBytes(), header);

    theApp.Log(QStringLiteral("Application closed."));
    // "Application closed." is 19 characters, or 38 bytes, and its CRLF adds 4 more.
    EXPECT_EQ(LogBytes().size(), 2 + 302 + 4 + 38 + 4);
    EXPECT_EQ(LogBytes(), header + Utf16(QStringLiteral("Application closed.\r\n")));
}

TEST(RunLog, AnExistingFolderIsUsedAndAnOldFileOfTheNameEmptied)
{
    QDir().mkpath(LogFolder());
    const QString path = LogFolder() + QStringLiteral("/BrelvoSealkit_log_5-3-2024-9-7-3.txt");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Had CreateLogFile appended instead of emptying the file, these 5000 bytes would remain
        // ahead of the header and the size check below would fail.
        old.write(QByteArray(5000, 'x'));
    }
    ASSERT_TRUE(theApp.CreateLogFile(kStart));
    EXPECT_EQ(LogBytes().size(), 2 + 302 + 4);
}

TEST(RunLog, ALogThatCannotBeCreatedCostsOnlyTheLog)
{
    QDir().mkpath(QDir::homePath() + QStringLiteral("/Desktop"));
    // A plain file at the folder's name makes creating the log folder impossible.
    QFile blocker(LogFolder());  // a file where the log folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_FALSE(theApp.CreateLogFile(kStart));
    EXPECT_FALSE(theApp.m_LogFile.IsOpen());
    // The path is still recorded when creation fails, so it can be named later.
    EXPECT_TRUE(theApp.m_strLogFilePath.endsWith(QStringLiteral("BrelvoSealkit_log_5-3-2024-9-7-3.txt")));
    // Log with no open file must return without writing and without crashing.
    theApp.Log(QStringLiteral("skipped"));  // must not disturb anything
}

TEST(RunLog, ALinkInTheLogFoldersPlaceIsRefused)
{
    const QString elsewhere = TestFolder(QStringLiteral("elsewhere"));
    const struct {
        const char* name;
        QString target;
    } rows[] = {
        {"a link to another folder", elsewhere},
        {"a link to nothing", elsewhere + QStringLiteral("/missing")},
    };
    QDir().mkpath(QDir::homePath() + QStringLiteral("/Desktop"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row first removes the link left by the previous row, then plants its own.
        QFile::remove(LogFolder());
        ASSERT_TRUE(QFile::link(row.target, LogFolder()));

        EXPECT_FALSE(theApp.CreateLogFile(kStart));
        EXPECT_FALSE(theApp.m_LogFile.IsOpen());
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "nothing is written through the link";
        EXPECT_TRUE(QFileInfo(LogFolder()).isSymLink());
        theApp.m_LogFile.Close();
    }
}

TEST(RunLog, IsNotSharedWhileOpen)
{
    ASSERT_TRUE(theApp.CreateLogFile(kStart));
    theApp.Log(QStringLiteral("first run"));
    const QByteArray before = LogBytes();

    CRunLogFile intruder;
    // While the log is held, a second opener is refused, and it must be refused before it
    // truncates anything.
    EXPECT_FALSE(intruder.Open(theApp.m_strLogFilePath));
    EXPECT_EQ(LogBytes(), before) << "a refused opener must not empty the log";

    theApp.m_LogFile.Close();
    // Once the holder closes, the same path opens again, so the earlier refusal came from the open
    // holder and not from the file.
    EXPECT_TRUE(intruder.Open(theApp.m_strLogFilePath));
}

TEST(RunLog, WritesFromTwoThreadsStayWhole)
{
    ASSERT_TRUE(theApp.CreateLogFile(kStart));
    const QString a(300, QLatin1Char('a'));
    const QString b(300, QLatin1Char('b'));
    auto writer = [](const QString& text) {
        for (int i = 0; i < 500; ++i)
            theApp.m_LogFile.Write(text);
    };
    // Each thread writes 500 entries of 300 characters (600 bytes), with no line ends added, for
    // 1000 entries in all. Each 600-byte chunk after the header must be all a's or all b's, so any
    // interleaving of two writes fails the check.
    std::thread first(writer, a);
    std::thread second(writer, b);
    first.join();
    second.join();

    const QByteArray bytes = LogBytes().mid(2 + 302 + 4);
    ASSERT_EQ(bytes.size(), 1000 * 600);
    for (qsizetype offset = 0; offset < bytes.size(); offset += 600) {
        const QByteArray chunk = bytes.mid(offset, 600);
        ASSERT_TRUE(chunk == Utf16(a) || chunk == Utf16(b)) << "torn write at byte " << offset;
    }
}

TEST(RunLog, TextFromAFileCannotEndItsLineOrForgeAnother)
{
    const struct {
        const char* name;
        QString text;
        QString logged;
    } rows[] = {
        {"line feed", QStringLiteral("/in/a\nb.pdf"), QStringLiteral("/in/a\\nb.pdf")},
        {"carriage return and line feed", QStringLiteral("/in/x\r\nOutput PDF file path: /y.pdf"),
         QStringLiteral("/in/x\\r\\nOutput PDF file path: /y.pdf")},
        {"tab", QStringLiteral("/in/a\tb.pdf"), QStringLiteral("/in/a\\tb.pdf")},
        {"other C0 controls", QStringLiteral("/in/\x01\x0B\x0C\x1F.pdf"),
         QStringLiteral("/in/\\x01\\x0B\\x0C\\x1F.pdf")},
        {"delete", QStringLiteral("/in/a\x7F.pdf"), QStringLiteral("/in/a\\x7F.pdf")},
        {"a nul", QString(QStringLiteral("/in/a")).append(QChar(0)), QStringLiteral("/in/a\\x00")},
        {"next line", QStringLiteral("Title\u0085PDF file Password: leaked"),
         QStringLiteral("Title\\u0085PDF file Password: leaked")},
        {"the C1 controls' ends", QStringLiteral("\u0080\u009F"), QStringLiteral("\\u0080\\u009F")},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c"), QStringLiteral("a\\u2028b\\u2029c")},
        {"backslashes and other characters stay", QStringLiteral("/in/a\\nb \u00A0\u00e9 \u20AC \u202F\U0001F600.pdf"),
         QStringLiteral("/in/a\\nb \u00A0\u00e9 \u20AC \u202F\U0001F600.pdf")},
    };
    // C0 and C1 controls, delete, nul, and the line and paragraph separators become backslash
    // escapes. Existing backslashes and other non-ASCII characters, including the no-break spaces
    // and the emoji, pass through unchanged.
    for (const auto& row : rows)
        EXPECT_EQ(LoggedText(row.text), row.logged) << row.name;
}

TEST(RunLog, ARawNameKeepsItsCharactersAndWritesOtherBytesInHex)
{
    const struct {
        const char* name;
        QByteArray bytes;
        QString logged;
    } rows[] = {
        {"valid UTF-8", "caf\xC3\xA9 \xF0\x9F\x98\x80.pdf", QStringLiteral("caf\u00e9 \U0001F600.pdf")},
        {"a byte that is not UTF-8", "caf\xE9.pdf", QStringLiteral("caf\\xE9.pdf")},
        {"a line feed among them", "a\n\xFF.pdf", QStringLiteral("a\\n\\xFF.pdf")},
        {"next line as a character", "a\xC2\x85" "b", QStringLiteral("a\\u0085b")},
        {"next line's code as a lone byte", "a\x85" "b", QStringLiteral("a\\x85b")},
        {"line separator", "a\xE2\x80\xA8" "b", QStringLiteral("a\\u2028b")},
        {"a cut sequence", "a\xE2\x80", QStringLiteral("a\\xE2\\x80")},
        {"an overlong slash", "a\xC0\xAF" "b", QStringLiteral("a\\xC0\\xAFb")},
        {"a surrogate", "\xED\xA0\x80", QStringLiteral("\\xED\\xA0\\x80")},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", QStringLiteral("\\xF4\\x90\\x80\\x80")},
        {"a leading byte-order mark stays", "\xEF\xBB\xBF" "bom", QStringLiteral("\uFEFFbom")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(LoggedRawName(row.bytes), row.logged) << row.name;
}

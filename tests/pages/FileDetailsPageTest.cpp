/*
 * These tests build the file details page directly from a PDFFileDetails record put in
 * theApp.m_vecFileDetails before Create. They then read the page's read-only fields and the log
 * the page writes while it is created. Record supplies a fixed record with only some fields
 * filled. The cases check the shown and logged format, how line-breaking and control characters
 * are escaped in the log but not on screen, the page with no record, and that Close asks at once
 * even while the busy flag is up. Each case calls CreateLogFile first, so LogLines holds only what
 * the page wrote.
 */
#include "PDFFileInfoDlg.h"
#include "SealkitProjApp.h"
#include "ScriptedPrompts.h"
#include "TestUtil.h"

#include <QAbstractButton>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

PDFFileDetails Record()
{
    // Subject, author, creator, producer, keywords and creation date stay empty. They show as
    // blank fields and log as labels with nothing after them.
    PDFFileDetails details;
    details.strFileName = QStringLiteral("/docs/a.pdf");
    details.strFileSize = QStringLiteral("1234");
    details.strTitle = QStringLiteral("Title \u00e9");
    details.strPdfVersion = QStringLiteral("1.4");
    details.strPageCount = QStringLiteral("7");
    // Shown and logged as "2020-02-02 10:10:10": the "D:" prefix is dropped, the digits are cut
    // into year, month, day, hour, minute and second, and the trailing Z is not shown.
    details.strModificationDate = QStringLiteral("D:20200202101010Z");
    return details;
}

}  // namespace

TEST(FileDetailsPage, ShowsAndLogsTheRecordOnce)
{
    ASSERT_TRUE(theApp.CreateLogFile());
    theApp.m_vecFileDetails = {Record()};
    ScriptedPrompts prompts;
    CPDFFileInfoDlg page(nullptr);
    page.Create();

    EXPECT_EQ(Child<QLineEdit>(page, "m_editTitle")->text(), QStringLiteral("Title \u00e9"));
    EXPECT_TRUE(Child<QLineEdit>(page, "m_editTitle")->isReadOnly());
    EXPECT_TRUE(Child<QLineEdit>(page, "m_editCreated")->text().isEmpty());
    EXPECT_EQ(Child<QLineEdit>(page, "m_editModified")->text(), QStringLiteral("2020-02-02 10:10:10"));
    EXPECT_EQ(Child<QLineEdit>(page, "m_editPageCount")->text(), QStringLiteral("7"));
    // Twelve labelled lines, in this fixed order, then the empty entry after the last line end;
    // Create alone writes them, with no show().
    EXPECT_EQ(LogLines(), (QStringList{
                              QStringLiteral("Selected PDF File description:"),
                              QStringLiteral("PDF File name: /docs/a.pdf"),
                              QStringLiteral("PDF File Title: Title \u00e9"),
                              QStringLiteral("PDF File Subject: "),
                              QStringLiteral("PDF File Author: "),
                              QStringLiteral("PDF File Creator: "),
                              QStringLiteral("PDF File Producer: "),
                              QStringLiteral("PDF File Keywords: "),
                              QStringLiteral("PDF File Modification Time: 2020-02-02 10:10:10"),
                              QStringLiteral("PDF File Version: 1.4"),
                              QStringLiteral("PDF File Size: 1234"),
                              QStringLiteral("Total number of pages: 7"),
                              QString(),
                          }));
}

TEST(FileDetailsPage, TextFromTheFileIsShownAsItIsAndLoggedEscaped)
{
    ASSERT_TRUE(theApp.CreateLogFile());
    // If a line-breaking character in file text reached the log unescaped, this text would start a
    // line of its own that looks like a password entry.
    const QString leak = QStringLiteral("PDF file Password: leaked");
    PDFFileDetails details = Record();
    details.strFileName = QStringLiteral("/docs/a\nb.pdf");
    details.strTitle = QStringLiteral("T\u2028") + leak;
    details.strSubject = QStringLiteral("S\r\n") + leak;
    details.strKeywords = QStringLiteral("K\u0085") + leak;
    details.strAuthor = QStringLiteral("A\x0B") + leak;
    // The date is cut by position: after "D:", the year is 2020, the month is "\r\n", the day is
    // 02, the hour is 02, and the minute and second are 10. This gives "2020-\r\n-02 02:10:10",
    // logged escaped.
    details.strModificationDate = QStringLiteral("D:2020\r\n0202101010Z");
    theApp.m_vecFileDetails = {details};
    ScriptedPrompts prompts;
    CPDFFileInfoDlg page(nullptr);
    page.Create();

    // On screen the text is kept exactly, escapes included as raw characters.
    EXPECT_EQ(Child<QLineEdit>(page, "m_editTitle")->text(), details.strTitle);
    EXPECT_EQ(Child<QLineEdit>(page, "m_editKeywords")->text(), details.strKeywords);
    // Only the first ten log lines are compared, which covers every escaped field.
    EXPECT_EQ(LogLines().mid(0, 10), (QStringList{
                                         QStringLiteral("Selected PDF File description:"),
                                         QStringLiteral("PDF File name: /docs/a\\nb.pdf"),
                                         QStringLiteral("PDF File Title: T\\u2028") + leak,
                                         QStringLiteral("PDF File Subject: S\\r\\n") + leak,
                                         QStringLiteral("PDF File Author: A\\x0B") + leak,
                                         QStringLiteral("PDF File Creator: "),
                                         QStringLiteral("PDF File Producer: "),
                                         QStringLiteral("PDF File Keywords: K\\u0085") + leak,
                                         QStringLiteral("PDF File Modification Time: 2020-\\r\\n-02 02:10:10"),
                                         QStringLiteral("PDF File Version: 1.4"),
                                     }));
}

TEST(FileDetailsPage, WithoutARecordShowsNothingAndLogsNothing)
{
    ASSERT_TRUE(theApp.CreateLogFile());
    ScriptedPrompts prompts;
    CPDFFileInfoDlg page(nullptr);
    page.Create();
    EXPECT_TRUE(Child<QLineEdit>(page, "m_editFileName")->text().isEmpty());
    // A single empty entry means the page wrote nothing to the log.
    EXPECT_EQ(LogLines(), QStringList{QString()});
}

TEST(FileDetailsPage, CloseAsksAtOnceEvenWhileBusy)
{
    ASSERT_TRUE(theApp.CreateLogFile());
    // The busy flag is up, yet Close asks its question instead of refusing; IDNO keeps the
    // application open.
    theApp.SetProcessRunning(1);
    ScriptedPrompts prompts;
    prompts.AnswerMessage(kit::IDNO);
    CPDFFileInfoDlg page(nullptr);
    page.Create();
    Child<QAbstractButton>(page, "m_btnClose")->click();
    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Are you sure to close the application?")});
}

/*
 * Tests the security settings page on its own, created and shown directly with a log file already
 * open. Select sets the level combo and emits activated itself, because setCurrentIndex emits only
 * currentIndexChanged and the page is driven through activated. The tests check the opening state
 * and, for every encryption level, the compatibility label and which permission boxes are enabled.
 * They also check the messages and log lines when Next refuses passwords, and which settings Next
 * stores in theApp.
 */
#include "SealkitProjApp.h"
#include "ScriptedPrompts.h"
#include "SecuritySettingsDlg.h"
#include "TestUtil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QAbstractButton>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// The four permissions that the level enables or disables. This order matches the `extended`
// column of the level table below.
const char* const kExtended[] = {"m_chkFormFieldFillIn", "m_chkContentAccessibility", "m_chkDocumentAssembly",
                                 "m_chkHighResPrinting"};
// The four basic permissions, which every level leaves enabled.
const char* const kBasic[] = {"m_chkLowResPrinting", "m_chkContentCopying", "m_chkChangingDocument",
                              "m_chkAuthoringComments"};

class SettingsPage : public ::testing::Test {
protected:
    SettingsPage() : page(nullptr)
    {
        // The log is opened before the page exists, so anything the page writes has a file to land
        // in.
        theApp.CreateLogFile();
        page.Create();
        page.show();
    }
    void Select(int level)
    {
        auto* combo = Child<QComboBox>(page, "m_comboEncryptionLevel");
        combo->setCurrentIndex(level);
        emit combo->activated(level);
    }
    QCheckBox* Box(const char* name) { return Child<QCheckBox>(page, name); }
    QString Compatibility() { return Child<QLabel>(page, "m_stcCompatibility")->text(); }
    void Type(const char* edit, const QString& text) { Child<QLineEdit>(page, edit)->setText(text); }
    void Next() { Child<QAbstractButton>(page, "m_btnNext")->click(); }

    // Declared before `page`, so the prompt record is built before the page and destroyed after
    // it.
    ScriptedPrompts prompts;
    CSecuritySettingsDlg page;
};

}  // namespace

TEST_F(SettingsPage, OpensAtFortyBitWithPasswordsMasked)
{
    auto* combo = Child<QComboBox>(page, "m_comboEncryptionLevel");
    // Five levels, at indices 0 to 4.
    ASSERT_EQ(combo->count(), 5);
    EXPECT_EQ(combo->currentIndex(), 0);
    const char* texts[] = {"40-Bit encryption", "128-Bit RC4 encryption", "128-Bit AES encryption",
                           "256-Bit RC4 encryption", "256-Bit AES encryption"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(combo->itemText(i), QString::fromLatin1(texts[i]));
    EXPECT_EQ(Compatibility(), QStringLiteral("Acrobat 3.0 and later"));
    EXPECT_FALSE(Box("m_chkRequireUserPassword")->isChecked());
    EXPECT_FALSE(Child<QLineEdit>(page, "m_editUserPassword")->isEnabled());
    for (const char* name : kBasic)
        EXPECT_TRUE(Box(name)->isEnabled() && !Box(name)->isChecked()) << name;
    for (const char* name : kExtended)
        EXPECT_FALSE(Box(name)->isEnabled()) << name;
    EXPECT_TRUE(Child<QWidget>(page, "m_btnCaptionClose")->isVisible());

    auto* mask = Box("m_chkMaskPassword");
    EXPECT_TRUE(mask->isVisible() && mask->isChecked());
    EXPECT_EQ(Child<QLineEdit>(page, "m_editOwnerPassword")->echoMode(), QLineEdit::Password);
    // The single mask box switches the owner and user edits together.
    mask->click();
    EXPECT_EQ(Child<QLineEdit>(page, "m_editOwnerPassword")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Child<QLineEdit>(page, "m_editUserPassword")->echoMode(), QLineEdit::Normal);
}

TEST_F(SettingsPage, EachLevelOffersItsPermissionsAndNamesItsReaders)
{
    const struct {
        int level;
        const char* compatibility;
        bool extended[4];
    } table[] = {
        {1, "Acrobat 5 and later", {true, true, true, true}},
        {2, "Acrobat 7 and later", {true, true, true, true}},
        {3, "Acrobat 9 and later", {false, false, false, true}},
        {4, "Acrobat X and later", {false, false, false, true}},
        {0, "Acrobat 3 and later", {false, false, false, false}},
    };
    // Document Assembly is ticked at level 1, where it is enabled, so the walk can show that
    // disabling it later keeps the tick.
    Select(1);
    Box("m_chkDocumentAssembly")->click();
    // The table ends at level 0, so the page is also checked going back down after the higher
    // levels. For example, level 3 enables only High Resolution Printing, the fourth entry of
    // kExtended.
    for (const auto& row : table) {
        Select(row.level);
        EXPECT_EQ(Compatibility(), QString::fromLatin1(row.compatibility)) << "level " << row.level;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Box(kExtended[i])->isEnabled(), row.extended[i]) << "level " << row.level << " " << kExtended[i];
        for (const char* name : kBasic)
            EXPECT_TRUE(Box(name)->isEnabled()) << name;
        EXPECT_TRUE(Box("m_chkDocumentAssembly")->isChecked()) << "enabling never changes a tick";
    }
}

TEST_F(SettingsPage, RefusesMissingAndEqualPasswordsAndLogsEachPress)
{
    const struct {
        const char* owner;
        bool requireUser;
        const char* user;
        const char* message;
        QStringList loggedAfterOpening;
    } table[] = {
        {"", false, "", "Owner password cannot be empty,Please enter Owner password.", {}},
        {"Boss", true, "", "User password cannot be empty,Please enter User password.",
         {QStringLiteral("Owner Password Applied")}},
        {"Boss", true, "bOSS",
         "Owner Password and User Password cannot be same,\nplease enter another password.",
         {QStringLiteral("Owner Password Applied"), QStringLiteral("User Password Applied"),
          QStringLiteral("Owner Password and User Password cannot be same,\nplease enter another password.")}},
    };
    // Each row reopens the log and clears the record, so the checks below see only that row's
    // press. The owner and user passwords are typed fresh each time.
    for (const auto& row : table) {
        SCOPED_TRACE(row.message);
        theApp.m_LogFile.Close();
        ASSERT_TRUE(theApp.CreateLogFile());
        prompts.ClearRecord();
        prompts.AnswerMessage();
        Type("m_editOwnerPassword", QString::fromLatin1(row.owner));
        // click flips the box, so it is clicked only when its state differs from the row. Rows two
        // and three both want it ticked, so only row two clicks it.
        if (Box("m_chkRequireUserPassword")->isChecked() != row.requireUser)
            Box("m_chkRequireUserPassword")->click();
        Type("m_editUserPassword", QString::fromLatin1(row.user));
        // In the third row the owner "Boss" and user "bOSS" differ only in case, yet the page
        // still refuses them as the same.
        Next();

        ASSERT_EQ(prompts.shown().size(), 1u);
        EXPECT_EQ(prompts.shown().front().text, QString::fromLatin1(row.message));
        EXPECT_EQ(prompts.shown().front().caption, QStringLiteral("Brelvo Sealkit"));
        EXPECT_EQ(prompts.shown().front().icon, kit::MessageIcon::Information);
        // On every refusal the log holds a blank line and the security header, then the row's own
        // lines and a closing blank line. The log is also written before the message shows.
        QStringList expected{QString(), QStringLiteral("PDF security settings for output PDF file: ")};
        expected << row.loggedAfterOpening << QString();
        EXPECT_EQ(LogLines(), expected);
        // A refused Next leaves the page open.
        EXPECT_TRUE(page.isVisible());
    }
}

TEST_F(SettingsPage, NextStoresOnlyWhatTheLevelOffers)
{
    Type("m_editOwnerPassword", QStringLiteral("Boss"));
    Box("m_chkRequireUserPassword")->click();
    Type("m_editUserPassword", QStringLiteral("reader"));
    // At level 1 the three ticks cover one basic box and two extended boxes. Level 4 then leaves
    // only High Resolution Printing enabled among them.
    Select(1);
    for (const char* name : {"m_chkContentCopying", "m_chkDocumentAssembly", "m_chkHighResPrinting"})
        Box(name)->click();
    Select(4);
    theApp.m_nFileMode = FILE_MODE_MULTIPLE;  // no output page opens; only the stored settings count here
    Next();

    EXPECT_EQ(theApp.m_strOwnerPassword, QStringLiteral("Boss"));
    EXPECT_EQ(theApp.m_strUserPassword, QStringLiteral("reader"));
    EXPECT_EQ(theApp.m_nEncryptionLevel, 4);
    // Ordered as kBasic then kExtended. Document Assembly stays ticked but disabled, so it stores
    // 0, while Content Copying and High Resolution Printing store 1.
    const int flags[] = {theApp.m_bAllowLowResPrinting, theApp.m_bAllowContentCopying,
                         theApp.m_bAllowChangingDocument, theApp.m_bAllowAuthoringComments,
                         theApp.m_bAllowFormFieldFillIn, theApp.m_bAllowContentAccessibility,
                         theApp.m_bAllowDocumentAssembly, theApp.m_bAllowHighResPrinting};
    EXPECT_EQ(std::vector<int>(std::begin(flags), std::end(flags)), (std::vector<int>{0, 1, 0, 0, 0, 0, 0, 1}));
    // mid(5) skips the opening password lines and keeps the level and permission section. Only the
    // enabled, ticked boxes are logged.
    EXPECT_EQ(LogLines().mid(5), (QStringList{QStringLiteral("Encryption Level: 256-Bit AES encryption"), QString(),
                                              QStringLiteral("PDF User permissions for output PDF file: "),
                                              QStringLiteral("Allow Content Copying or Extraction"),
                                              QStringLiteral("Allow High Resolution Printing"), QString(), QString()}));

    // Unticking the user password afterwards forgets it on the next pass.
    Box("m_chkRequireUserPassword")->click();
    Next();
    EXPECT_TRUE(theApp.m_strUserPassword.isEmpty());
}

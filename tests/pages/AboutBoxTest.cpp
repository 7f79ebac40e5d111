/*
 * Tests the about box: its title and labels, the three link buttons whose clicks reach
 * ScriptedPrompts as opened URLs, that Return on the focused OK closes it while Escape does not,
 * and the Tab order from OK through the links. In each test ScriptedPrompts records the opened
 * URLs and scripts the DoModal answer.
 */
#include "ScriptedPrompts.h"
#include "TavrinAboutDlg.h"
#include "TestUtil.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

TEST(AboutBox, ShowsTheProductAndItsLinks)
{
    ScriptedPrompts prompts;
    CTavrinAboutDlg box;
    box.Create();
    box.show();
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Brelvo Sealkit(Demo) v18.0"));
    EXPECT_EQ(Child<QLabel>(box, "m_stcProductTitle")->text(), QStringLiteral("Brelvo Sealkit(Demo) v18.0"));
    EXPECT_TRUE(Child<QLabel>(box, "m_stcLegalNotice")->text().contains(QStringLiteral("Brelvo")));

    const struct {
        const char* name;
        const char* tooltip;
        const char* url;
    } links[] = {
        {"m_btnWebSite", "Company website", "/doc/index.html"},
        {"m_btnSupportMail", "Support email address", "mailto:support@brelvo.example"},
        {"m_btnSalesMail", "Sales email address", "mailto:sales@brelvo.example"},
    };
    // Each click must add a URL whose ending matches the row; only the ending is compared, so the
    // part before it may vary.
    for (const auto& link : links) {
        auto* button = Child<QPushButton>(box, link.name);
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(link.tooltip)) << link.name;
        // Tab focus is required so that the keyboard-order test can reach every link.
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << link.name;
        button->click();
        ASSERT_FALSE(prompts.openedUrls().empty()) << link.name;
        EXPECT_TRUE(prompts.openedUrls().back().toString().endsWith(QString::fromLatin1(link.url)))
            << prompts.openedUrls().back().toString().toStdString();
    }
}

TEST(AboutBox, OkClosesItAndEscapeDoesNot)
{
    ScriptedPrompts prompts;
    CTavrinAboutDlg box;
    prompts.AnswerModal([](QDialog& shown) {
        EXPECT_EQ(shown.focusWidget(), shown.findChild<QPushButton*>(QStringLiteral("m_btnOK")));
        QTest::keyClick(&shown, Qt::Key_Escape);
        // result() stays 0, the value a dialog holds before done is called, so the box is still
        // open after Escape.
        EXPECT_EQ(shown.result(), 0) << "Escape does nothing";
        QTest::keyClick(shown.focusWidget(), Qt::Key_Return);  // Enter on the focused OK
        return shown.result();
    });
    EXPECT_EQ(box.DoModal(), kit::IDOK);
}

TEST(AboutBox, TabGoesFromOkThroughTheLinksWhichShowNoFocusFrame)
{
    ScriptedPrompts prompts;
    CTavrinAboutDlg box;
    box.Create();
    box.show();
    box.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    auto* ok = Child<QPushButton>(box, "m_btnOK");
    ASSERT_EQ(QApplication::focusWidget(), ok) << "OK has the focus when the box opens";

    // Four Tabs from OK visit the three links in turn and then wrap back to OK.
    const char* const order[] = {"m_btnWebSite", "m_btnSupportMail", "m_btnSalesMail", "m_btnOK"};
    for (const char* name : order) {
        auto* expected = Child<QPushButton>(box, name);
        // The link is grabbed before it takes focus; an equal image afterwards shows that focus
        // draws no frame. OK is exempt from this check.
        const QImage unfocused = expected->grab().toImage();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), expected) << "Tab should reach " << name;
        if (expected != ok) {
            EXPECT_EQ(expected->grab().toImage(), unfocused) << name << " draws a focus frame";
        }
    }
}

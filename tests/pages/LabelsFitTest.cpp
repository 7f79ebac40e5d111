// Every text on every page fits its control in the program's own font: the pages' fixed layouts
// were drawn for it, so a text that needs more room than its control gives is cut off on screen.
#include "MultipleFilesDlg.h"
#include "PDFDestinationPathDlg.h"
#include "PDFFileInfoDlg.h"
#include "PDFFilePasswordDlg.h"
#include "PDFMultipleFileDesPathDlg.h"
#include "SealkitProjApp.h"
#include "SealkitProjDlg.h"
#include "ScriptedPrompts.h"
#include "SecuritySettingsDlg.h"
#include "TavrinAboutDlg.h"
#include "TestUtil.h"

#include "DarkLook.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

// A page to check: a name for the trace and a factory that builds it fresh, so each page is made,
// measured and destroyed in turn.
struct PageCase {
    const char* name;
    std::function<std::unique_ptr<kit::KitDialog>()> make;
};

template <typename Page>
PageCase Case(const char* name)
{
    // Each page is built without a parent.
    return {name, [] { return std::make_unique<Page>(nullptr); }};
}

// Where a control draws its text, and the text.
struct TextPlace {
    QString text;
    QRect room;
};

// Fills the option as the button does for painting, so that the style's content rectangle leaves
// out the indicator and any icon.
QStyleOptionButton ButtonOption(const QAbstractButton& button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    option.icon = button.icon();
    option.iconSize = button.iconSize();
    return option;
}

// Gives the text and the rectangle it is drawn in for labels, check boxes, radio buttons and
// titled group boxes; other widgets, empty labels and titles, and word-wrapped labels, whose text
// may spread over lines, give nothing.
std::optional<TextPlace> PlaceOf(QWidget& widget)
{
    if (auto* label = qobject_cast<QLabel*>(&widget)) {
        if (label->text().isEmpty() || label->wordWrap())
            return std::nullopt;
        const int margin = label->margin();
        // The margin is taken off all four sides.
        return TextPlace{label->text(), label->contentsRect().adjusted(margin, margin, -margin, -margin)};
    }
    if (auto* check = qobject_cast<QCheckBox*>(&widget)) {
        const QStyleOptionButton option = ButtonOption(*check);
        return TextPlace{check->text(), check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check)};
    }
    if (auto* radio = qobject_cast<QRadioButton*>(&widget)) {
        const QStyleOptionButton option = ButtonOption(*radio);
        return TextPlace{radio->text(), radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio)};
    }
    if (auto* group = qobject_cast<QGroupBox*>(&widget)) {
        if (group->title().isEmpty())
            return std::nullopt;
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.lineWidth = 1;
        option.textAlignment = group->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        // The title rectangle is cut to the box's own rectangle, so any part lying outside the box
        // does not count as room.
        const QRect label =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        return TextPlace{group->title(), label.intersected(group->rect())};
    }
    return std::nullopt;
}

}  // namespace

TEST(PageTexts, EveryLabelCheckBoxRadioButtonAndGroupTitleFitsItsControl)
{
    // The program's look is applied first so the widgets carry the font and style they have when
    // it runs.
    kit::ApplyDarkLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    ScriptedPrompts prompts;
    // Add a row for every new page or dialog.
    const PageCase pages[] = {
        Case<CSealkitProjDlg>("main page"),
        Case<CPDFFileInfoDlg>("file details page"),
        Case<CSecuritySettingsDlg>("security settings page"),
        Case<CPDFDestinationPathDlg>("single-file output page"),
        Case<CMultipleFilesDlg>("file list page"),
        Case<CPDFMultipleFileDesPathDlg>("batch output page"),
        Case<CPDFFilePasswordDlg>("password prompt"),
        Case<CTavrinAboutDlg>("about box"),
    };
    int checked = 0;
    for (const PageCase& page : pages) {
        SCOPED_TRACE(page.name);
        const std::unique_ptr<kit::KitDialog> dialog = page.make();
        // Shown so the controls have their final sizes before they are measured.
        dialog->Create();
        dialog->show();
        for (QWidget* widget : dialog->findChildren<QWidget*>()) {
            const std::optional<TextPlace> place = PlaceOf(*widget);
            if (!place)
                continue;
            ++checked;
            const QFontMetrics metrics(widget->font());
            // Pixels the text needs on one line, checked against the room's width; the second
            // check sets the font's line height against the room's height.
            const int needed = metrics.horizontalAdvance(place->text);
            EXPECT_LE(needed, place->room.width())
                << widget->objectName().toStdString() << " \"" << place->text.toStdString() << "\" needs " << needed
                << " px in " << QFontInfo(widget->font()).family().toStdString() << ", has " << place->room.width();
            EXPECT_LE(metrics.height(), place->room.height())
                << widget->objectName().toStdString() << " \"" << place->text.toStdString() << "\" is "
                << metrics.height() << " px high, has " << place->room.height();
        }
        // Creating a page can open the log, so it is closed before the next page is made.
        theApp.m_LogFile.Close();
    }
    // A run in which no widget matched would otherwise pass with nothing checked.
    EXPECT_GT(checked, 0) << "no text found on any page";
}

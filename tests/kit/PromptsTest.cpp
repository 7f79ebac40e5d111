// The Qt side of the window-interaction seam, driven offscreen through real Qt dialogs.
#include "Prompts.h"
#include "TestUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Runs `inspect` on the modal window that the seam opens next, then cancels that window.
void WhenTheNextModalOpens(const std::function<void(QWidget&)>& inspect)
{
    QTimer::singleShot(0, [inspect] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr) << "no modal window is open";
        inspect(*modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
}

}  // namespace

TEST(QtPrompts, AFileDialogShowsOnlyTheFiltersDescriptionWhenAsked)
{
    const struct {
        bool hide;
        const char* shown;
    } rows[] = {
        {true, ".PDF Files (*.pdf)"},
        {false, ".PDF Files (*.pdf) (*pdf)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        kit::FileDialogRequest request;
        request.filter = QStringLiteral(".PDF Files (*.pdf) (*pdf)");
        request.hideFilterDetails = row.hide;
        bool inspected = false;
        WhenTheNextModalOpens([&](QWidget& modal) {
            auto* dialog = qobject_cast<QFileDialog*>(&modal);
            ASSERT_NE(dialog, nullptr);
            inspected = true;
            EXPECT_EQ(dialog->nameFilters(), QStringList{request.filter});
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            ASSERT_NE(types, nullptr);
            ASSERT_EQ(types->count(), 1);
            EXPECT_EQ(types->itemText(0), QString::fromLatin1(row.shown));
        });
        EXPECT_TRUE(kit::Prompts::Current().OpenFiles(request).isEmpty()) << "cancelled";
        EXPECT_TRUE(inspected);
    }
}

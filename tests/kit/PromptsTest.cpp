// The Qt side of the window-interaction seam, driven offscreen through real Qt dialogs.
#include "KitDialog.h"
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
    // A zero-delay single shot fires once the seam's modal event loop is running, so
    // activeModalWidget then names the window it opened.
    QTimer::singleShot(0, [inspect] {
        QWidget* modal = QApplication::activeModalWidget();
        // An ASSERT here returns only from the lambda and leaves the window open; the caller's
        // inspected flag then reports the miss.
        ASSERT_NE(modal, nullptr) << "no modal window is open";
        inspect(*modal);
        // Only QDialog windows are rejected; the seam's call then returns its cancelled result,
        // which the caller checks.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
}

}  // namespace

TEST(QtPrompts, AFileDialogShowsOnlyTheFiltersDescriptionWhenAsked)
{
    // Each row pairs a hideFilterDetails setting with the single combo entry the file dialog must
    // show: hidden drops the trailing pattern group, shown keeps the whole filter text.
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
            // The name filter handed to QFileDialog is the full request text in both rows; only
            // the combo's displayed label differs.
            EXPECT_EQ(dialog->nameFilters(), QStringList{request.filter});
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
            // Finds the filter combo by the object name Qt's widget-based QFileDialog gives it.
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            ASSERT_NE(types, nullptr);
            ASSERT_EQ(types->count(), 1);
            EXPECT_EQ(types->itemText(0), QString::fromLatin1(row.shown));
        });
        EXPECT_TRUE(kit::Prompts::Current().OpenFiles(request).isEmpty()) << "cancelled";
        EXPECT_TRUE(inspected);
    }
}

// The quit lasts for the rest of the process: keep this test last (ctest runs each in its own).
TEST(QtPrompts, AQuitEndsEveryOpenWindowAsCancelledAndRefusesNewOnes)
{
    kit::KitDialog ours(kit::KitDialog::Frame::Prompt, nullptr);
    kit::MessageRequest question;
    question.text = QStringLiteral("Are you sure to close the application?");
    question.buttons = kit::MessageButtons::YesNo;
    question.icon = kit::MessageIcon::Question;
    kit::FileDialogRequest files;
    files.filter = QStringLiteral(".PDF Files (*.pdf) (*pdf)");

    // Each window, once open, opens the next one inside its own loop; the innermost begins the quit.
    QStringList opened;
    int ourResult = -1, answer = -1;
    QStringList chosenFiles{QStringLiteral("unchanged")};
    QString chosenFolder = QStringLiteral("unchanged");
    // Each step is queued with a zero-delay timer, so it runs inside the event loop of the window
    // opened just before, and it first records that window's class name.
    const auto next = [&opened](std::function<void()> step) {
        QTimer::singleShot(0, [&opened, step] {
            if (QWidget* modal = QApplication::activeModalWidget())
                opened << QString::fromLatin1(modal->metaObject()->className());
            step();
        });
    };
    bool watchdogFired = false;
    QTimer watchdog;  // only so that a failure cannot hang the run
    watchdog.setSingleShot(true);
    // If the quit fails to end the windows, after 30 s this closes each modal QDialog from the
    // innermost out, so the nested calls unwind and the failure is reported.
    QObject::connect(&watchdog, &QTimer::timeout, [&watchdogFired] {
        watchdogFired = true;
        while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            modal->done(0);
    });
    watchdog.start(30000);
    // Nesting order: ExecModal opens ours, whose loop opens the message box, whose loop opens the
    // file dialog, whose loop opens the folder dialog, whose loop begins the quit.
    next([&] {
        next([&] {
            next([&] {
                next([&] {
                    kit::Prompts::BeginQuit();
                    EXPECT_TRUE(kit::Prompts::IsQuitting());
                });
                chosenFolder = kit::Prompts::Current().ExistingFolder(nullptr, QStringLiteral("Select location"));
            });
            chosenFiles = kit::Prompts::Current().OpenFiles(files);
        });
        answer = kit::Prompts::Current().Message(question);
    });
    ourResult = kit::Prompts::Current().ExecModal(ours);
    watchdog.stop();

    EXPECT_FALSE(watchdogFired) << "the windows did not end";
    // One window per level is recorded; both the file and the folder choosers are QFileDialog.
    EXPECT_EQ(opened, (QStringList{QStringLiteral("kit::KitDialog"), QStringLiteral("QMessageBox"),
                                   QStringLiteral("QFileDialog"), QStringLiteral("QFileDialog")}));
    // Every pending call, not only the innermost, must come back cancelled: IDCANCEL for the
    // dialog and the message, empty results for both choosers.
    EXPECT_EQ(ourResult, kit::IDCANCEL);
    EXPECT_EQ(answer, kit::IDCANCEL);
    EXPECT_TRUE(chosenFiles.isEmpty());
    EXPECT_TRUE(chosenFolder.isEmpty());

    // New ones answer at once, without a window.
    EXPECT_EQ(kit::Prompts::Current().Message(question), kit::IDCANCEL);
    EXPECT_TRUE(kit::Prompts::Current().OpenFiles(files).isEmpty());
    kit::KitDialog later(kit::KitDialog::Frame::Prompt, nullptr);
    EXPECT_EQ(kit::Prompts::Current().ExecModal(later), kit::IDCANCEL);
    EXPECT_FALSE(later.isVisible());
}

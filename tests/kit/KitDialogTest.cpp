/*
 * Tests kit::KitDialog's key handling, close request, dragging and modal loop through
 * SampleDialog, a page-framed dialog whose public fields count default-button clicks, other-button
 * clicks, rejections and cancel commands. Each test builds and shows its own dialog, sends Qt key,
 * mouse or close events to it, and then checks those counters, its visibility or its position. The
 * Create test uses ScriptedPrompts so that DoModal returns a scripted answer instead of blocking.
 */
#include "KitDialog.h"
#include "ScriptedPrompts.h"
#include "TestUtil.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class SampleDialog final : public kit::KitDialog {
public:
    SampleDialog() : KitDialog(Frame::Page, nullptr)
    {
        resize(300, 200);
        label = new QLabel(QStringLiteral("drag me"), this);
        label->setGeometry(10, 10, 100, 20);
        edit = new QLineEdit(this);
        edit->setGeometry(10, 40, 100, 20);
        check = new QCheckBox(QStringLiteral("box"), this);
        check->setGeometry(10, 70, 100, 20);
        defaultButton = new QPushButton(QStringLiteral("OK"), this);
        defaultButton->setGeometry(10, 100, 80, 25);
        defaultButton->setDefault(true);
        otherButton = new QPushButton(QStringLiteral("Other"), this);
        otherButton->setGeometry(100, 100, 80, 25);
        connect(defaultButton, &QPushButton::clicked, this, [this] { ++defaultClicks; });
        connect(otherButton, &QPushButton::clicked, this, [this] { ++otherClicks; });
        connect(this, &QDialog::rejected, this, [this] { ++rejections; });
    }

    QLabel* label;
    QLineEdit* edit;
    QCheckBox* check;
    QPushButton* defaultButton;
    QPushButton* otherButton;
    int defaultClicks = 0;
    int otherClicks = 0;
    int rejections = 0;
    int cancelCommands = 0;

protected:
    void OnCancelCommand() override { ++cancelCommands; }
};

void SendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
{
    // The event's own button is always LeftButton, while `buttons` gives the held state, so a
    // release passes NoButton.
    QMouseEvent event(type, local, target->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

}  // namespace

TEST(KitDialog, EnterAndEscapeNeverCloseOrPressTheDefaultButton)
{
    SampleDialog dialog;
    dialog.show();
    // Keys go to the dialog itself and to two focused child editors, so neither the dialog nor a
    // field may let Return, Enter or Escape close it or click the default OK.
    for (QWidget* target : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(dialog.edit),
                            static_cast<QWidget*>(dialog.check)}) {
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(target, static_cast<Qt::Key>(key));
    }
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.defaultClicks, 0);
    EXPECT_EQ(dialog.rejections, 0);
}

TEST(KitDialog, EnterOnAFocusedPushButtonClicksIt)
{
    SampleDialog dialog;
    dialog.show();
    QTest::keyClick(dialog.otherButton, Qt::Key_Return);
    EXPECT_EQ(dialog.otherClicks, 1);
    EXPECT_EQ(dialog.defaultClicks, 0);
    QTest::keyClick(dialog.otherButton, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
}

TEST(KitDialog, TheWindowSystemsCloseRequestBecomesTheCancelCommand)
{
    SampleDialog dialog;
    dialog.show();
    // close() returns false because the close is refused; the request reaches OnCancelCommand
    // exactly once instead.
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.cancelCommands, 1);
}

TEST(KitDialog, IsDraggedByItsSurfaceButNotByItsButtons)
{
    SampleDialog dialog;
    dialog.move(100, 100);
    dialog.show();
    const QPoint start = dialog.pos();

    SendMouse(dialog.label, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    // The move ends 30,40 from the press point in label coordinates (5,5 to 35,45), so the dialog
    // must shift by exactly that offset.
    SendMouse(&dialog, QEvent::MouseMove, dialog.label->mapTo(&dialog, QPoint(35, 45)), Qt::LeftButton);
    SendMouse(&dialog, QEvent::MouseButtonRelease, QPoint(0, 0), Qt::NoButton);
    EXPECT_EQ(dialog.pos(), start + QPoint(30, 40));

    const QPoint afterDrag = dialog.pos();
    QTest::mouseClick(dialog.otherButton, Qt::LeftButton);
    EXPECT_EQ(dialog.otherClicks, 1);
    EXPECT_EQ(dialog.pos(), afterDrag);
}

TEST(KitDialog, TheModalLoopEndsWithDoneNotWithHiding)
{
    SampleDialog dialog;
    // Hiding at 0 ms must not end RunModalLoop; only done(7) at 50 ms does, so the loop returns 7.
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.hide(); });
    QTimer::singleShot(50, &dialog, [&dialog] { dialog.done(7); });
    EXPECT_EQ(dialog.RunModalLoop(), 7);
}

TEST(KitDialog, CreateRunsTheInitialisationOnce)
{
    struct Counting final : kit::KitDialog {
        Counting() : KitDialog(Frame::Prompt, nullptr) {}
        int inits = 0;
        // Returns true only on the first call, so a second initialisation would both raise inits
        // and report failure.
        bool OnInitDialog() override { return ++inits == 1; }
    } dialog;
    ScriptedPrompts prompts;
    prompts.AnswerModal([](QDialog& shown) {
        EXPECT_TRUE(shown.isVisible());
        return 5;
    });
    // Create runs the initialisation; the following DoModal, answered 5 while the dialog is
    // visible, must not run OnInitDialog again.
    EXPECT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.DoModal(), 5);
    EXPECT_EQ(dialog.inits, 1);
}

#pragma once

#include <QDialog>
#include <QPoint>

namespace kit {

// The dialog base of the user-interface kit: every page, prompt and box of the program derives from
// it. It gives the behaviour that all of them share:
//  - the contents are built once by OnInitDialog, when the window is created (Create, DoModal);
//  - Escape never closes anything and Enter never presses a default button (a focused push button
//    still answers Enter itself);
//  - a press on any point that no input control takes drags the window;
//  - the window system's close request becomes OnCancelCommand.
class KitDialog : public QDialog {
    Q_OBJECT
public:
    enum class Frame {
        Page,          // caption-less top-level window with its own task-bar entry
        Prompt,        // caption-less dialog above its owner, no task-bar entry
        CaptionedBox,  // dialog with the window system's caption bar
    };

    KitDialog(Frame frame, QWidget* parent);
    ~KitDialog() override;

    // Runs OnInitDialog, once; returns its answer (false on a second call).
    bool Create();
    // Creates the dialog and runs it modally through the window-interaction seam.
    int DoModal();
    // The modal loop itself: shows the dialog and returns the result that done() gives. Unlike
    // QDialog::exec, hiding the dialog does not end the loop (the main page hides while it runs).
    int RunModalLoop();

protected:
    virtual bool OnInitDialog() { return true; }
    // The window system asked to close the dialog (Alt+F4, the caption bar's close box).
    virtual void OnCancelCommand() {}

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Frame m_frame;
    bool m_created = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
};

}  // namespace kit

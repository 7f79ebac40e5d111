/*
 * Implements the shared dialog base: a once-only Create that calls OnInitDialog, a modal loop
 * ended by finished rather than by hiding, swallowed Enter and Escape keys, close requests
 * rerouted to OnCancelCommand, and dragging the window from any press no child control takes.
 */
#include "KitDialog.h"

#include "Prompts.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

namespace kit {

namespace {

Qt::WindowFlags FlagsFor(KitDialog::Frame frame)
{
    switch (frame) {
    case KitDialog::Frame::Page:
        return Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint;
    case KitDialog::Frame::Prompt:
        return Qt::Dialog | Qt::FramelessWindowHint;
    case KitDialog::Frame::CaptionedBox:
        break;
    }
    // CaptionedBox falls through here and gets the window system's caption with a close box.
    return Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
}

}  // namespace

KitDialog::KitDialog(Frame frame, QWidget* parent)
    : QDialog(parent, FlagsFor(frame)), m_frame(frame)
{
}

KitDialog::~KitDialog() = default;

bool KitDialog::Create()
{
    // A second call returns false without running OnInitDialog again.
    if (m_created)
        return false;
    m_created = true;
    return OnInitDialog();
}

int KitDialog::DoModal()
{
    // Create's answer is ignored here; a dialog created earlier is simply not rebuilt.
    Create();
    return Prompts::Current().ExecModal(*this);
}

int KitDialog::RunModalLoop()
{
    // Pages stay non-modal, so other top-level windows remain usable while one runs.
    if (m_frame != Frame::Page)
        setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    // The lambda holds a reference to the local loop, which is why the connection is removed
    // before the loop goes out of scope.
    const auto connection = connect(this, &QDialog::finished, &loop, [&loop](int result) { loop.exit(result); });
    show();
    // DialogExec lets the dialog's modal event handling apply, while only done()'s finished
    // signal, never hiding, ends the loop.
    const int result = loop.exec(QEventLoop::DialogExec);
    disconnect(connection);
    return result;
}

void KitDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();  // swallowed: no default button, no cancel
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void KitDialog::closeEvent(QCloseEvent* event)
{
    // Ignored so the window stays open; the subclass's OnCancelCommand decides what closing means.
    event->ignore();
    OnCancelCommand();
}

void KitDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    event->accept();
    QWindow* window = windowHandle();
    // Where the window system can move the window, it tracks the drag itself and no move events
    // are needed here.
    if (window && window->startSystemMove())
        return;
    // The platform cannot move the window for us: follow the mouse ourselves.
    m_dragging = true;
    // The offset from the window's corner to the pointer keeps that point under the pointer during
    // the manual drag.
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void KitDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void KitDialog::mouseReleaseEvent(QMouseEvent* event)
{
    // Any release ends a manual drag, whichever button was released.
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

}  // namespace kit

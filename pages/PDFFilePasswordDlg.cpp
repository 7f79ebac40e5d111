/*
 * Implements the password prompt. OK tests the typed password at once by opening the file through
 * CPdfEngine. The dialog stays open on an invalid password; otherwise it closes with IDOK or
 * IDCANCEL.
 */
#include "PDFFilePasswordDlg.h"

#include "ui_CPDFFilePasswordDlg.h"

#include "EngineFailure.h"
#include "PdfEngine.h"
#include "ProductInfo.h"
#include "SealkitProjApp.h"

#include <utility>

CPDFFilePasswordDlg::CPDFFilePasswordDlg(QWidget* parent, QString pathToOpen)
    : KitDialog(Frame::Prompt, parent),
      ui(std::make_unique<Ui::CPDFFilePasswordDlg>()),
      m_pathToOpen(std::move(pathToOpen))
{
    ui->setupUi(this);
    connect(ui->m_btnOK, &QPushButton::clicked, this, &CPDFFilePasswordDlg::OnBnClickedOk);
    connect(ui->m_btnCancel, &QPushButton::clicked, this, &CPDFFilePasswordDlg::OnBnClickedCancel);
    connect(ui->m_chkHidePassword, &QCheckBox::clicked, this, &CPDFFilePasswordDlg::OnBnClickedHidePassword);
}

CPDFFilePasswordDlg::~CPDFFilePasswordDlg() = default;

bool CPDFFilePasswordDlg::OnInitDialog()
{
    // A password is masked unless the user asks to see it.
    ui->m_chkHidePassword->setChecked(true);
    // setChecked does not emit clicked, so the echo mode is applied by calling the handler
    // directly.
    OnBnClickedHidePassword();
    ui->m_editFilePath->setText(theApp.m_strCurrentFilePath);
    ui->m_btnOK->setFocus();
    return true;
}

void CPDFFilePasswordDlg::OnBnClickedHidePassword()
{
    ui->m_editPassword->setEchoMode(ui->m_chkHidePassword->isChecked() ? QLineEdit::Password : QLineEdit::Normal);
}

void CPDFFilePasswordDlg::OnBnClickedOk()
{
    const QString password = ui->m_editPassword->text();
    if (password.isEmpty()) {
        Message(QStringLiteral("Please enter password."), kit::MessageIcon::Exclamation);
        return;
    }
    // The engine lives only inside the block below, so it is gone before done() ends the dialog.
    int result = kit::IDOK;
    {
        CPdfEngine engine;
        if (!engine.IsUsable()) {
            Message(ENGINE_MISSING_MESSAGE, kit::MessageIcon::Information);
            result = kit::IDCANCEL;
        } else {
            // Opens m_pathToOpen when it is given, otherwise the current file path. A nonzero
            // handle means the password opened the file, and the file is closed at once.
            const int handle =
                engine.DPLDAOpenFile(m_pathToOpen.isEmpty() ? theApp.m_strCurrentFilePath : m_pathToOpen, password);
            // Stored before the result is known, so theApp.m_strFilePassword holds the typed
            // password whichever way the test goes.
            theApp.m_strFilePassword = password;
            if (handle != 0) {
                engine.DPLDACloseFile(handle);
            } else if (engine.DPLLastErrorCode() == PDF_ERROR_INVALID_PASSWORD) {
                Message(theApp.GetEngineErrorMessage(PDF_ERROR_INVALID_PASSWORD), kit::MessageIcon::Information);
                return;
            }
        }
    }
    done(result);
}

void CPDFFilePasswordDlg::OnBnClickedCancel()
{
    done(kit::IDCANCEL);
}

void CPDFFilePasswordDlg::OnCancelCommand()
{
    // The framework's cancel command ends the dialog the same way the Cancel button does.
    OnBnClickedCancel();
}

int CPDFFilePasswordDlg::Message(const QString& text, kit::MessageIcon icon)
{
    return kit::ShowMessage(this, text, PRODUCT_TITLE, kit::MessageButtons::Ok, icon);
}

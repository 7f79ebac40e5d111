/*
 * Runs the wizard's first page. On open it clears the temporary folder, selects the single-file
 * choice and creates the log file, and it fails the dialog's start when the log cannot be made.
 * The two radio handlers keep exactly one choice checked and enable the path edit and browse
 * button only for the single file. Next either analyses the typed or browsed file through
 * AnalyseSingleFile, or records the multiple-file mode and opens the file list page. Browse and
 * Next both refuse while a run is busy.
 */
#include "SealkitProjDlg.h"

#include "ui_CSealkitProjDlg.h"

#include "MultipleFilesDlg.h"
#include "SealkitProjApp.h"

namespace {

// The same notice style serves the frame's Close (through MainPageFrame) and this page's own
// Browse and Next refusals, so all three show a Yes/No question while busy.
constexpr auto kMainPageBusyNotice = PageFrameVariant::BusyNotice::YesNoQuestion;

PageFrameVariant MainPageFrame()
{
    PageFrameVariant variant;
    variant.closeBusyNotice = kMainPageBusyNotice;
    return variant;
}

}  // namespace

CSealkitProjDlg::CSealkitProjDlg(QWidget* parent)
    : CWizardPage(parent, MainPageFrame()), ui(std::make_unique<Ui::CSealkitProjDlg>())
{
    ui->setupUi(this);
    connect(ui->m_btnNext, &QPushButton::clicked, this, &CSealkitProjDlg::OnBnClickedNext);
    connect(ui->m_radioSingleFile, &QRadioButton::clicked, this, &CSealkitProjDlg::OnBnClickedSingleFile);
    connect(ui->m_radioMultipleFiles, &QRadioButton::clicked, this, &CSealkitProjDlg::OnBnClickedMultipleFiles);
    connect(ui->m_btnBrowseFile, &QPushButton::clicked, this, &CSealkitProjDlg::OnBnClickedBrowseFile);
}

CSealkitProjDlg::~CSealkitProjDlg() = default;

bool CSealkitProjDlg::OnInitDialog()
{
    SetupFrame();
    theApp.DeleteTempFolder();
    ui->m_radioSingleFile->setChecked(true);
    // Called directly because setChecked does not emit clicked, so without it the edit and browse
    // button would keep their designer state.
    OnBnClickedSingleFile();
    if (!theApp.CreateLogFile()) {
        Message(QStringLiteral("Log File Cannot be created"));
        return false;
    }
    return true;
}

void CSealkitProjDlg::OnBnClickedSingleFile()
{
    ui->m_radioMultipleFiles->setChecked(false);
    ui->m_radioSingleFile->setChecked(true);
    ui->m_editFilePath->setEnabled(true);
    ui->m_btnBrowseFile->setEnabled(true);
}

void CSealkitProjDlg::OnBnClickedMultipleFiles()
{
    ui->m_radioMultipleFiles->setChecked(true);
    ui->m_radioSingleFile->setChecked(false);
    ui->m_editFilePath->setEnabled(false);
    ui->m_btnBrowseFile->setEnabled(false);
}

void CSealkitProjDlg::OnBnClickedBrowseFile()
{
    if (RefuseWhileBusy(WAIT_FOR_RUNNING_PROCESS, kMainPageBusyNotice))
        return;
    Message(QStringLiteral("Please make sure that PDF file is not corrupted."));
    kit::FileDialogRequest request;
    request.owner = this;
    // Every file whose name ends in the letters pdf, with or without a dot before them; the dialog
    // shows the description ".PDF Files (*.pdf)" alone.
    request.filter = QStringLiteral(".PDF Files (*.pdf) (*pdf)");
    request.hideFilterDetails = true;
    const QStringList chosen = kit::Prompts::Current().OpenFiles(request);
    if (!chosen.isEmpty() && !chosen.first().isEmpty())
        ui->m_editFilePath->setText(chosen.first());
}

void CSealkitProjDlg::OnBnClickedNext()
{
    if (RefuseWhileBusy(WAIT_FOR_RUNNING_PROCESS, kMainPageBusyNotice))
        return;
    if (ui->m_radioSingleFile->isChecked())
        AnalyseSingleFile();
    if (ui->m_radioMultipleFiles->isChecked()) {
        theApp.m_nFileMode = FILE_MODE_MULTIPLE;
        OpenNextPage(new CMultipleFilesDlg(this));
    }
}

/*
 * Runs the single-file flow's output page. OnInitDialog fills the information edits and the run's
 * inputs from the first entry of theApp.m_vecFileDetails. Protect checks the folder and the file
 * name, holds the folder open in m_outputFolder and starts ProtectSingleFileThreadProc on a
 * worker. The run then reads this page through its getters and InformationText, and drives it
 * through EnableEditControls, ShowRunning and SetStatusText.
 */
#include "PDFDestinationPathDlg.h"

#include "ui_CPDFDestinationPathDlg.h"

#include "LoggedText.h"
#include "PdfEngine.h"
#include "ProductInfo.h"
#include "SealkitProjApp.h"

#include <QFileInfo>

namespace {

constexpr auto kBusyNotice = PageFrameVariant::BusyNotice::OkInformation;

}  // namespace

CPDFDestinationPathDlg::CPDFDestinationPathDlg(QWidget* parent)
    : CWizardPage(parent, PageFrameVariant::OutputPage(true)), ui(std::make_unique<Ui::CPDFDestinationPathDlg>())
{
    ui->setupUi(this);
    connect(ui->m_btnProtect, &QPushButton::clicked, this, &CPDFDestinationPathDlg::OnBnClickedProtect);
    connect(ui->m_btnBrowseFolder, &QPushButton::clicked, this, &CPDFDestinationPathDlg::OnBnClickedBrowseFolder);
}

CPDFDestinationPathDlg::~CPDFDestinationPathDlg() = default;

bool CPDFDestinationPathDlg::OnInitDialog()
{
    SetupFrame();
    // With no analysed file, the edits stay blank and the run's paths stay empty.
    if (!theApp.m_vecFileDetails.empty()) {
        const PDFFileDetails details = theApp.m_vecFileDetails.front();
        ui->m_editTitle->setText(details.strTitle);
        ui->m_editSubject->setText(details.strSubject);
        ui->m_editAuthor->setText(details.strAuthor);
        ui->m_editCreator->setText(details.strCreator);
        // The producer always shows OUTPUT_PRODUCER, not the input's own producer.
        ui->m_editProducer->setText(OUTPUT_PRODUCER);
        ui->m_editKeywords->setText(details.strKeywords);
        m_strPdfVersion = details.strPdfVersion;
        m_strModificationDate = details.strModificationDate;
        m_strCreationDate = details.strCreationDate;
        m_strPassword = details.strPassword;
        m_bEncrypted = details.bEncrypted;
        m_strOriginalFilePath = details.strFileName;
        // For an encrypted input the run reads the decrypted copy, while OriginalFilePath keeps
        // the file the user chose.
        m_strInputFilePath = m_bEncrypted == 1 ? details.strDecryptedFilePath : details.strFileName;
    }
    ui->m_progressBar->hide();
    ui->m_editOutputFileName->setText(QStringLiteral("Resultant.pdf"));
    ui->m_stcStatus->setText(QStringLiteral("Click Protect PDF button to continue the process."));
    return true;
}

QString CPDFDestinationPathDlg::InformationText(int key)
{
    // Any key other than the six information fields gives an empty string.
    switch (key) {
    case INFO_AUTHOR: return ui->m_editAuthor->text();
    case INFO_TITLE: return ui->m_editTitle->text();
    case INFO_SUBJECT: return ui->m_editSubject->text();
    case INFO_KEYWORDS: return ui->m_editKeywords->text();
    case INFO_CREATOR: return ui->m_editCreator->text();
    case INFO_PRODUCER: return ui->m_editProducer->text();
    default: return QString();
    }
}

void CPDFDestinationPathDlg::EnableEditControls(bool enable)
{
    for (QLineEdit* edit : {ui->m_editAuthor, ui->m_editTitle, ui->m_editSubject, ui->m_editKeywords,
                            ui->m_editCreator, ui->m_editProducer, ui->m_editOutputFolder, ui->m_editOutputFileName})
        edit->setEnabled(enable);
}

void CPDFDestinationPathDlg::ShowRunning(bool running)
{
    // A range of 0..0 makes the bar move without a position (a marquee).
    ui->m_progressBar->setRange(0, running ? 0 : 100);
    ui->m_progressBar->setVisible(running);
}

void CPDFDestinationPathDlg::SetStatusText(const QString& text)
{
    ui->m_stcStatus->setText(text);
}

void CPDFDestinationPathDlg::OnBnClickedBrowseFolder()
{
    BrowseForOutputFolder(*ui->m_editOutputFolder);
}

void CPDFDestinationPathDlg::OnBnClickedProtect()
{
    if (RefuseWhileBusy(WAIT_FOR_RUNNING_PROCESS, kBusyNotice))
        return;
    QString folder = ui->m_editOutputFolder->text();
    // This checks only that something exists at the path.
    if (folder.isEmpty() || !QFileInfo::exists(folder)) {
        Message(QStringLiteral("Please select valid folder path to save output PDF file."));
        return;
    }
    QString name = ui->m_editOutputFileName->text();
    if (name.isEmpty()) {
        Message(QStringLiteral("Please enter PDF file name."));
        return;
    }
    ui->m_stcStatus->setText(QStringLiteral("Please wait for the running process.."));
    // The test is case-sensitive and matches anywhere in the name: "Report" becomes "Report.pdf",
    // "Report.PDF" becomes "Report.PDF.pdf", and "a.pdf.txt" is kept as it is.
    if (!name.contains(QStringLiteral(".pdf")))
        name += QStringLiteral(".pdf");
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // Held from now on, so the copy goes into this folder whatever happens to its path meanwhile.
    m_outputFolder.Open(folder);
    m_strOutputFileName = name;

    theApp.Log(QStringLiteral("Output PDF File path: "));
    // The log shows the first free name in the held folder, while m_strOutputFileName keeps the
    // name as typed.
    theApp.Log(LoggedText(m_outputFolder.Path() + m_outputFolder.FirstFreeName(name)));
    theApp.LogLineEnd();

    // Raised here rather than by the run, so a second press can never start a second run.
    theApp.SetProcessRunning(1);
    theApp.BeginWorkerThread([this] { ProtectSingleFileThreadProc(*this); });
}

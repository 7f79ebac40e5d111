/*
 * Runs the batch flow's output page. Each of five information fields pairs a "Default" box with an
 * edit; a ticked box keeps the input's own value and disables its edit. Protect checks the output
 * folder, takes a snapshot of the rows from the list theApp holds, and starts
 * ProtectMultipleFilesThreadProc on a worker. The run reads the user's choice through
 * ReadInformationChoice and reports its progress through ShowFileInHand and EndRun.
 */
#include "PDFMultipleFileDesPathDlg.h"

#include "ui_CPDFMultipleFileDesPathDlg.h"

#include "FileListModel.h"
#include "ProductInfo.h"
#include "SealkitProjApp.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr auto kBusyNotice = PageFrameVariant::BusyNotice::OkInformation;

}  // namespace

CPDFMultipleFileDesPathDlg::CPDFMultipleFileDesPathDlg(QWidget* parent)
    : CWizardPage(parent, PageFrameVariant::OutputPage(false)), ui(std::make_unique<Ui::CPDFMultipleFileDesPathDlg>())
{
    ui->setupUi(this);
    connect(ui->m_btnProtect, &QPushButton::clicked, this, &CPDFMultipleFileDesPathDlg::OnBnClickedProtect);
    connect(ui->m_btnBrowseFolder, &QPushButton::clicked, this, &CPDFMultipleFileDesPathDlg::OnBnClickedBrowseFolder);
    // Each box's handler captures its own pair of pointers, so one handler serves all five fields.
    for (const InformationField& field : InformationFields())
        connect(field.keepOwn, &QCheckBox::clicked, this, [this, field] { OnBnClickedDefault(field); });
}

CPDFMultipleFileDesPathDlg::~CPDFMultipleFileDesPathDlg() = default;

std::array<CPDFMultipleFileDesPathDlg::InformationField, 5> CPDFMultipleFileDesPathDlg::InformationFields() const
{
    // The order here (Author, Title, Subject, Keywords, Creator) is the index order that
    // ReadInformationChoice writes into InformationChoice.
    return {{{ui->m_chkDefaultAuthor, ui->m_editAuthor},
             {ui->m_chkDefaultTitle, ui->m_editTitle},
             {ui->m_chkDefaultSubject, ui->m_editSubject},
             {ui->m_chkDefaultKeywords, ui->m_editKeywords},
             {ui->m_chkDefaultCreator, ui->m_editCreator}}};
}

bool CPDFMultipleFileDesPathDlg::OnInitDialog()
{
    SetupFrame();
    for (const InformationField& field : InformationFields()) {
        // Every box starts ticked, so by default each copy keeps its input's own information.
        // setChecked emits no clicked, so the handler is called directly to disable the edit.
        field.keepOwn->setChecked(true);
        OnBnClickedDefault(field);
    }
    ui->m_editProducer->setText(OUTPUT_PRODUCER);
    ui->m_progressBar->hide();
    ui->m_stcStatus->clear();
    ui->m_editCurrentFile->setText(QStringLiteral("Click Protect PDF button to continue the process"));
    ui->m_stcFileCounter->clear();
    return true;
}

void CPDFMultipleFileDesPathDlg::OnBnClickedDefault(const InformationField& field)
{
    field.text->setEnabled(!field.keepOwn->isChecked());
}

void CPDFMultipleFileDesPathDlg::EnableEditControls(bool enable)
{
    for (const InformationField& field : InformationFields()) {
        if (!field.keepOwn->isChecked())
            field.text->setEnabled(enable);
    }
    ui->m_editOutputFolder->setEnabled(enable);
}

QString CPDFMultipleFileDesPathDlg::GetFileNameFromPath(const QString& path) const
{
    // For example, "D:/In/a.pdf" gives "a.pdf"; a path with no '/' or ending in '/' gives an empty
    // string.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.mid(slash + 1);
}

InformationChoice CPDFMultipleFileDesPathDlg::ReadInformationChoice()
{
    InformationChoice choice;
    const auto fields = InformationFields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        choice.keepOwn[i] = fields[i].keepOwn->isChecked();
        choice.texts[i] = fields[i].text->text();
    }
    choice.producer = ui->m_editProducer->text();
    return choice;
}

void CPDFMultipleFileDesPathDlg::ShowFileInHand(int number, int count, const QString& path)
{
    ui->m_progressBar->setValue(number);
    ui->m_editCurrentFile->setText(path);
    // For example, file 3 of 10 shows "[3/10]" and moves the bar to 3.
    ui->m_stcFileCounter->setText(QStringLiteral("[%1/%2]").arg(number).arg(count));
}

void CPDFMultipleFileDesPathDlg::EndRun(int count, const QString& currentFileText)
{
    // A positive count fills the bar before it is hidden. EnableEditControls(true) re-enables only
    // the edits whose box is unticked.
    if (count > 0)
        ui->m_progressBar->setValue(count);
    EnableEditControls(true);
    ui->m_btnStop->hide();
    ui->m_progressBar->hide();
    ui->m_stcStatus->clear();
    ui->m_stcFileCounter->clear();
    ui->m_editCurrentFile->setText(currentFileText);
}

void CPDFMultipleFileDesPathDlg::OnBnClickedBrowseFolder()
{
    BrowseForOutputFolder(*ui->m_editOutputFolder);
}

void CPDFMultipleFileDesPathDlg::OnBnClickedProtect()
{
    if (RefuseWhileBusy(WAIT_FOR_RUNNING_PROCESS, kBusyNotice))
        return;
    const QString folderText = ui->m_editOutputFolder->text();
    // Every copy goes into this folder: a file of that name would fail every save.
    if (folderText.isEmpty() || !QFileInfo(folderText).isDir()) {
        Message(QStringLiteral("Please select valid folder path to save output PDF file."));
        return;
    }
    // For example, "D:/Out/../Pdfs" is stored as "D:/Pdfs/": absolute, cleaned and ending in '/'.
    m_strOutputFolder = QDir::cleanPath(QFileInfo(folderText).absoluteFilePath());
    if (!m_strOutputFolder.endsWith(QLatin1Char('/')))
        m_strOutputFolder += QLatin1Char('/');

    const CFileListModel* list = theApp.GetFileListCtrl();
    // The rows are copied here, so the run works on the list as it stood when Protect was pressed.
    // With no list registered the run gets no rows, and the 0..0 range makes the bar a marquee.
    const FileListRows rows = list ? list->Rows() : FileListRows();
    ui->m_progressBar->setRange(0, static_cast<int>(rows.size()));
    ui->m_progressBar->setValue(0);
    ui->m_progressBar->show();
    ui->m_stcFileCounter->setText(QStringLiteral("Please wait for the running process.."));
    // The busy flag is raised and Stop shown before the worker starts, so RefuseWhileBusy already
    // turns away a second press.
    theApp.SetProcessRunning(1);
    ui->m_btnStop->show();
    EnableEditControls(false);
    theApp.BeginWorkerThread([this, rows] { ProtectMultipleFilesThreadProc(*this, rows); });
}

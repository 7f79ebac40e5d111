/*
 * Runs the batch flow's file-list page. Add and Search hand their work to a worker thread through
 * theApp.BeginWorkerThread, and the worker calls back through the IFileListPage members
 * (ShowProgress, RunPasswordPrompt, EndListWork) to fill m_fileList and close the run.
 * BeginListWork raises the busy flag and shows Stop and the bar before each worker starts, and
 * EndListWork lowers the flag and writes the total. Every button first asks RefuseWhileBusy, so no
 * button acts on the list while a worker runs. OnInitDialog registers m_fileList with theApp, and
 * the batch output page later reads the rows from there.
 */
#include "MultipleFilesDlg.h"

#include "ui_CMultipleFilesDlg.h"

#include "Artwork.h"
#include "PDFFilePasswordDlg.h"
#include "SealkitProjApp.h"
#include "SecuritySettingsDlg.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>

namespace {

// Each refusal while a worker runs is shown as an OK information notice.
constexpr auto kRefusal = PageFrameVariant::BusyNotice::OkInformation;
const QString kWaitHint = QStringLiteral("Please wait while process is running.");
const QString kEmptyListHint = QStringLiteral("Add files to continue the process.");

// Each entry names a button from the form, with its two artwork paths, its tooltip and its icon
// size; OnInitDialog passes them in this order to SetupImageButton.
constexpr ImageButton kListButtons[] = {
    {"m_btnAddFiles", ":/images/add.svg", ":/images/add_hot.svg", "Add PST file(s)", QSize(18, 18)},
    {"m_btnSearchFiles", ":/images/search.svg", ":/images/search_hot.svg", "Search PDF file(s) in selected folder",
     QSize(18, 18)},
    {"m_btnRemove", ":/images/remove.svg", ":/images/remove_hot.svg", "Remove selected PDF file(s) from the list",
     QSize(18, 18)},
    {"m_btnRemoveAll", ":/images/remove_all.svg", ":/images/remove_all_hot.svg", "Remove all PDF files from the list",
     QSize(18, 18)},
};

// Formats the count line: for example, 3 rows give "Total number of files: [3]". Both EndListWork
// and Remove log this line and show it.
QString TotalText(qsizetype rows)
{
    return QStringLiteral("Total number of files: [%1]").arg(rows);
}

}  // namespace

CMultipleFilesDlg::CMultipleFilesDlg(QWidget* parent)
    : CWizardPage(parent, PageFrameVariant{}), ui(std::make_unique<Ui::CMultipleFilesDlg>())
{
    // The form must exist before the connects below, because they reach its buttons through ui.
    ui->setupUi(this);
    connect(ui->m_btnNext, &QPushButton::clicked, this, &CMultipleFilesDlg::OnBnClickedNext);
    connect(ui->m_btnAddFiles, &QPushButton::clicked, this, &CMultipleFilesDlg::OnBnClickedAddFiles);
    connect(ui->m_btnSearchFiles, &QPushButton::clicked, this, &CMultipleFilesDlg::OnBnClickedSearchFiles);
    connect(ui->m_btnRemove, &QPushButton::clicked, this, &CMultipleFilesDlg::OnBnClickedRemove);
    connect(ui->m_btnRemoveAll, &QPushButton::clicked, this, &CMultipleFilesDlg::OnBnClickedRemoveAll);
}

CMultipleFilesDlg::~CMultipleFilesDlg() = default;

bool CMultipleFilesDlg::OnInitDialog()
{
    SetupFrame();
    ui->m_progressBar->hide();
    // Registered with theApp so that the batch output page can read the same rows through
    // GetFileListCtrl.
    theApp.SetFileListCtrl(&m_fileList);
    SetHint(QStringLiteral("Add pdf files to continue the process."));
    SetCountLine(QString());

    m_fileList.SetRowIcon(kit::ArtworkIcon(QStringLiteral(":/images/pdf_row.svg"), QSize(16, 16)));
    ui->m_listFiles->setModel(&m_fileList);
    QHeaderView* header = ui->m_listFiles->header();
    QFont headerFont(QStringLiteral("Arial"));
    headerFont.setPixelSize(16);
    headerFont.setBold(true);
    header->setFont(headerFont);
    header->setSectionsMovable(false);
    // The password column keeps its width; paths take the rest and are shortened in the middle,
    // where a long path is least telling (the full path is the row's tooltip).
    header->setStretchLastSection(false);
    header->setSectionResizeMode(CFileListModel::PathColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(CFileListModel::PasswordColumn, QHeaderView::Fixed);
    header->resizeSection(CFileListModel::PasswordColumn, 100);
    ui->m_listFiles->setTextElideMode(Qt::ElideMiddle);
    ui->m_listFiles->setIconSize(QSize(16, 16));

    for (const ImageButton& button : kListButtons)
        SetupImageButton(button);
    return true;
}

void CMultipleFilesDlg::SetHint(const QString& text)
{
    ui->m_stcStatus->setText(text);
}

void CMultipleFilesDlg::SetCountLine(const QString& text)
{
    ui->m_stcFileCount->setText(text);
}

void CMultipleFilesDlg::OnBnClickedNext()
{
    if (RefuseWhileBusy(QStringLiteral("Please stop the running process to continue the application."), kRefusal))
        return;
    // The settings page is opened only when the list has at least one row.
    if (m_fileList.rowCount() == 0) {
        Message(QStringLiteral("Please add pdf file(s) in list to continue the application."));
        return;
    }
    theApp.LogLineEnd();
    OpenNextPage(new CSecuritySettingsDlg(this));
}

void CMultipleFilesDlg::BeginListWork(int total)
{
    SetHint(kWaitHint);
    theApp.SetProcessRunning(1);
    ui->m_btnStop->show();
    // With a total of 0 (the folder search, where the count is not known beforehand), the 0..0
    // range makes the bar a marquee; the add run gets one step per chosen file.
    ui->m_progressBar->setRange(0, total);
    ui->m_progressBar->setValue(0);
    ui->m_progressBar->show();
    SetCountLine(QString());
}

void CMultipleFilesDlg::OnBnClickedAddFiles()
{
    if (RefuseWhileBusy(QStringLiteral("Please stop the running process to add file(s) in the list."), kRefusal))
        return;
    Message(QStringLiteral("Please make sure that PDF file(s) is not corrupted."));
    // File details from an earlier run are dropped before the dialog opens, even if the user then
    // cancels it.
    theApp.ClearFileDetails();
    kit::FileDialogRequest request;
    request.owner = this;
    // The user reads the description; the hidden pattern takes the extension in any letter case.
    request.filter = QStringLiteral("PDF File(s) (*.pdf) (*.[pP][dD][fF])");
    request.hideFilterDetails = true;
    request.multiple = true;
    const QStringList chosen = kit::Prompts::Current().OpenFiles(request);
    if (chosen.isEmpty()) {
        // A cancelled dialog still goes through EndListWork, which lowers the busy flag and
        // restores the hint and count line from whatever rows the list already holds.
        EndListWork();
        return;
    }
    BeginListWork(static_cast<int>(chosen.size()));
    // The lambda keeps this and a copy of the chosen paths. RunMainPage stops the worker threads
    // before the pages are destroyed, which is what lets the worker keep reaching this page.
    theApp.BeginWorkerThread([this, chosen] { AddFilesThreadProc(*this, chosen); });
}

void CMultipleFilesDlg::OnBnClickedSearchFiles()
{
    if (RefuseWhileBusy(QStringLiteral("Please stop the running process to search pdf files"), kRefusal))
        return;
    Message(QStringLiteral("Please make sure that PDF file(s) is not corrupted."));
    const QString chosen =
        kit::Prompts::Current().ExistingFolder(this, QStringLiteral("Select folder to search file(s)"));
    // Nothing has been begun yet, so a cancel or a path that is not a folder returns without
    // calling EndListWork.
    if (chosen.isEmpty() || !QFileInfo(chosen).isDir())
        return;
    BeginListWork(0);
    // The worker gets an absolute path with "..", repeated slashes and the trailing slash removed;
    // for example, "D:/Docs/../Pdfs/" becomes "D:/Pdfs".
    const QString folder = QDir::cleanPath(QFileInfo(chosen).absoluteFilePath());
    theApp.BeginWorkerThread([this, folder] { SearchFolderThreadProc(*this, folder); });
}

void CMultipleFilesDlg::OnBnClickedRemove()
{
    if (RefuseWhileBusy(QStringLiteral("Please stop the running process to remove file(s) from the list."), kRefusal))
        return;
    if (m_fileList.rowCount() == 0) {
        Message(QStringLiteral("No file(s) is present in the list to remove."));
        return;
    }
    SetCountLine(QString());
    // Read from the selection's ranges: asking for the selected rows one by one grows with the
    // square of a scattered selection.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : ui->m_listFiles->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    }
    if (rows.empty()) {
        Message(QStringLiteral("No file(s) selected to remove."));
        return;
    }
    ui->m_listFiles->selectionModel()->clear();
    // The row numbers go to the model as they were gathered, in the order of the selection ranges.
    m_fileList.RemoveRows(std::move(rows));

    const int left = m_fileList.rowCount();
    // With one or more rows left, the new total is logged and shown; with none left, the hint asks
    // for files again.
    if (left >= 1) {
        const QString text = TotalText(left);
        theApp.Log(text);
        SetCountLine(text);
    } else {
        SetCountLine(QString());
        SetHint(kEmptyListHint);
    }
}

void CMultipleFilesDlg::OnBnClickedRemoveAll()
{
    if (RefuseWhileBusy(QStringLiteral("Please stop the running process to remove file(s) from the list."), kRefusal))
        return;
    if (m_fileList.rowCount() < 1) {
        Message(QStringLiteral("No file is present in the list to remove"));
        return;
    }
    m_fileList.RemoveAll();
    SetCountLine(QString());
    SetHint(kEmptyListHint);
    theApp.Log(kEmptyListHint);
}

int CMultipleFilesDlg::RunPasswordPrompt(const QString& pathToOpen)
{
    CPDFFilePasswordDlg prompt(nullptr, pathToOpen);
    // Returns the prompt's end code: IDOK once a password is accepted, otherwise IDCANCEL.
    return prompt.DoModal();
}

void CMultipleFilesDlg::ShowProgress(const FileListRows& newRows, int position, bool revealLastRow)
{
    // Rows are appended even when position is negative; a negative position only leaves the bar
    // where it is.
    m_fileList.Append(newRows);
    if (position >= 0)
        ui->m_progressBar->setValue(position);
    // Scrolls to the newest row only when asked and only when the list has a row, so index(-1, 0)
    // is never requested.
    if (revealLastRow && m_fileList.rowCount() > 0)
        ui->m_listFiles->scrollTo(m_fileList.index(m_fileList.rowCount() - 1, 0));
}

void CMultipleFilesDlg::EndListWork()
{
    ui->m_btnStop->hide();
    ui->m_progressBar->hide();
    theApp.SetProcessRunning(0);
    const int rows = m_fileList.rowCount();
    // Without rows the page returns to its empty-list hint; the total and "Click next" appear only
    // when at least one row exists.
    if (rows < 1) {
        SetCountLine(QString());
        SetHint(kEmptyListHint);
        return;
    }
    const QString text = TotalText(rows);
    theApp.Log(text);
    SetCountLine(text);
    SetHint(QStringLiteral("Click next to continue the process."));
}

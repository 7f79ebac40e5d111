/*
 * Fills the read-only edits of the single-file info page from the first entry of
 * theApp.m_vecFileDetails and logs each value under its label. Next ends the log line and opens
 * the security settings page.
 */
#include "PDFFileInfoDlg.h"

#include "ui_CPDFFileInfoDlg.h"

#include "LoggedText.h"
#include "PDFFileDetails.h"
#include "SealkitProjApp.h"
#include "SecuritySettingsDlg.h"

CPDFFileInfoDlg::CPDFFileInfoDlg(QWidget* parent)
    : CWizardPage(parent, PageFrameVariant{}), ui(std::make_unique<Ui::CPDFFileInfoDlg>())
{
    ui->setupUi(this);
    connect(ui->m_btnNext, &QPushButton::clicked, this, &CPDFFileInfoDlg::OnBnClickedNext);
}

CPDFFileInfoDlg::~CPDFFileInfoDlg() = default;

bool CPDFFileInfoDlg::OnInitDialog()
{
    SetupFrame();
    // With no analysed file, the page shows blank edits and writes no description to the log.
    if (theApp.m_vecFileDetails.empty())
        return true;
    theApp.Log(QStringLiteral("Selected PDF File description:"));
    const PDFFileDetails details = theApp.m_vecFileDetails.front();
    // Each value shown is also logged, passed through LoggedText and placed after its label.
    const auto show = [](QLineEdit* edit, const QString& label, const QString& value) {
        edit->setText(value);
        theApp.Log(label + LoggedText(value));
    };
    ui->m_editFileName->setText(details.strFileName);
    theApp.Log(QStringLiteral("PDF File name: ") + LoggedText(details.strFileName));
    show(ui->m_editTitle, QStringLiteral("PDF File Title: "), details.strTitle);
    show(ui->m_editSubject, QStringLiteral("PDF File Subject: "), details.strSubject);
    show(ui->m_editAuthor, QStringLiteral("PDF File Author: "), details.strAuthor);
    show(ui->m_editCreator, QStringLiteral("PDF File Creator: "), details.strCreator);
    show(ui->m_editProducer, QStringLiteral("PDF File Producer: "), details.strProducer);
    show(ui->m_editKeywords, QStringLiteral("PDF File Keywords: "), details.strKeywords);
    // An empty date leaves its edit as the form set it and logs no line, so FormatPdfDate only
    // ever receives a date.
    if (!details.strCreationDate.isEmpty())
        show(ui->m_editCreated, QStringLiteral("PDF File Creation Time: "), FormatPdfDate(details.strCreationDate));
    if (!details.strModificationDate.isEmpty())
        show(ui->m_editModified, QStringLiteral("PDF File Modification Time: "),
             FormatPdfDate(details.strModificationDate));
    show(ui->m_editPdfVersion, QStringLiteral("PDF File Version: "), details.strPdfVersion);
    show(ui->m_editFileSize, QStringLiteral("PDF File Size: "), details.strFileSize);
    show(ui->m_editPageCount, QStringLiteral("Total number of pages: "), details.strPageCount);
    ui->m_editFileName->setFocus();
    return true;
}

void CPDFFileInfoDlg::OnBnClickedNext()
{
    // The description's log line is ended before the next page opens.
    theApp.LogLineEnd();
    OpenNextPage(new CSecuritySettingsDlg(this));
}

/*
 * Collects the protected output's owner and user passwords, encryption level and permissions, and
 * stores them in the application object for the pages that follow. A fixed table of five levels
 * drives the combo's entries, the compatibility label and which of the four extended permission
 * boxes are enabled. Next checks the passwords in order: owner present, user present when
 * required, then the two differing. It stops at the first failure with a message, then writes each
 * permission flag and opens the multiple- or single-file destination page according to the file
 * mode.
 */
#include "SecuritySettingsDlg.h"

#include "ui_CSecuritySettingsDlg.h"

#include "PDFDestinationPathDlg.h"
#include "PDFMultipleFileDesPathDlg.h"
#include "ProductInfo.h"
#include "SealkitProjApp.h"

#include <array>

namespace {

// One row per combo entry, in combo order, since the combo's index is used to look the row up.
struct Level {
    const char* text;
    const char* compatibility;
    // Which of the extended permissions (5 to 8) the level offers.
    std::array<bool, 4> extended;
};

// Only the two 128-bit levels offer all four extended permissions; the two 256-bit levels offer
// high-resolution printing alone, and the 40-bit level offers none of them.
constexpr std::array<Level, 5> kLevels{{
    {"40-Bit encryption", "Acrobat 3 and later", {false, false, false, false}},
    {"128-Bit RC4 encryption", "Acrobat 5 and later", {true, true, true, true}},
    {"128-Bit AES encryption", "Acrobat 7 and later", {true, true, true, true}},
    {"256-Bit RC4 encryption", "Acrobat 9 and later", {false, false, false, true}},
    {"256-Bit AES encryption", "Acrobat X and later", {false, false, false, true}},
}};

const Level& LevelAt(int index)
{
    // A negative index, as a combo with no current item reports, falls back to the first level; an
    // index of five or more makes at() throw std::out_of_range.
    return kLevels.at(static_cast<std::size_t>(index < 0 ? 0 : index));
}

}  // namespace

CSecuritySettingsDlg::CSecuritySettingsDlg(QWidget* parent)
    : CWizardPage(parent, PageFrameVariant{}), ui(std::make_unique<Ui::CSecuritySettingsDlg>())
{
    ui->setupUi(this);
    connect(ui->m_btnNext, &QPushButton::clicked, this, &CSecuritySettingsDlg::OnBnClickedNext);
    connect(ui->m_comboEncryptionLevel, &QComboBox::activated, this,
            &CSecuritySettingsDlg::OnCbnSelchangeEncryptionLevel);
    connect(ui->m_chkRequireUserPassword, &QCheckBox::clicked, this,
            &CSecuritySettingsDlg::OnBnClickedRequireUserPassword);
    connect(ui->m_chkMaskPassword, &QCheckBox::clicked, this, &CSecuritySettingsDlg::OnBnClickedMaskPassword);
}

CSecuritySettingsDlg::~CSecuritySettingsDlg() = default;

bool CSecuritySettingsDlg::OnInitDialog()
{
    SetupFrame();
    for (const Level& level : kLevels)
        ui->m_comboEncryptionLevel->addItem(QString::fromLatin1(level.text));
    ui->m_comboEncryptionLevel->setCurrentIndex(ENCRYPTION_40BIT);
    ui->m_stcCompatibility->setText(QStringLiteral("Acrobat 3.0 and later"));
    // setCurrentIndex does not emit activated, so the boxes for the initial level are enabled here
    // by hand.
    EnableExtendedPermissions(ENCRYPTION_40BIT);
    ui->m_chkRequireUserPassword->setChecked(false);
    OnBnClickedRequireUserPassword();
    // Passwords are masked unless the user asks to see them.
    ui->m_chkMaskPassword->setVisible(true);
    ui->m_chkMaskPassword->setChecked(true);
    OnBnClickedMaskPassword();
    return true;
}

void CSecuritySettingsDlg::EnableExtendedPermissions(int level)
{
    QCheckBox* const extended[] = {ui->m_chkFormFieldFillIn, ui->m_chkContentAccessibility,
                                   ui->m_chkDocumentAssembly, ui->m_chkHighResPrinting};
    // The box order matches Level::extended; for example, at the 256-bit AES level only the
    // high-resolution printing box stays enabled.
    for (std::size_t i = 0; i < std::size(extended); ++i)
        extended[i]->setEnabled(LevelAt(level).extended[i]);
}

void CSecuritySettingsDlg::OnCbnSelchangeEncryptionLevel()
{
    const int index = ui->m_comboEncryptionLevel->currentIndex();
    const QString text = ui->m_comboEncryptionLevel->itemText(index);
    // The compatibility text is found by matching the entry's text, while the permission boxes
    // follow the index.
    for (const Level& level : kLevels) {
        if (text == QString::fromLatin1(level.text))
            ui->m_stcCompatibility->setText(QString::fromLatin1(level.compatibility));
    }
    EnableExtendedPermissions(index);
}

void CSecuritySettingsDlg::OnBnClickedRequireUserPassword()
{
    ui->m_editUserPassword->setEnabled(ui->m_chkRequireUserPassword->isChecked());
}

void CSecuritySettingsDlg::OnBnClickedMaskPassword()
{
    // Both password edits share one echo mode, so the mask check box governs them together.
    const QLineEdit::EchoMode mode = ui->m_chkMaskPassword->isChecked() ? QLineEdit::Password : QLineEdit::Normal;
    ui->m_editOwnerPassword->setEchoMode(mode);
    ui->m_editUserPassword->setEchoMode(mode);
}

int CSecuritySettingsDlg::SettingsMessage(const QString& text)
{
    return Message(text, PRODUCT_SHORT_TITLE, kit::MessageButtons::Ok, kit::MessageIcon::Information);
}

void CSecuritySettingsDlg::OnBnClickedNext()
{
    theApp.LogLineEnd();
    theApp.Log(QStringLiteral("PDF security settings for output PDF file: "));

    const QString ownerPassword = ui->m_editOwnerPassword->text();
    if (ownerPassword.isEmpty()) {
        SettingsMessage(QStringLiteral("Owner password cannot be empty,Please enter Owner password."));
        return;
    }
    theApp.m_strOwnerPassword = ownerPassword;
    theApp.Log(QStringLiteral("Owner Password Applied"));

    const bool userPasswordRequired = ui->m_chkRequireUserPassword->isChecked();
    if (userPasswordRequired) {
        const QString userPassword = ui->m_editUserPassword->text();
        if (userPassword.isEmpty()) {
            SettingsMessage(QStringLiteral("User password cannot be empty,Please enter User password."));
            return;
        }
        theApp.m_strUserPassword = userPassword;
        theApp.Log(QStringLiteral("User Password Applied"));
    } else {
        theApp.m_strUserPassword.clear();
    }
    // Compared without case: an owner password of Secret and a user password of secret count as
    // the same and are refused.
    if (userPasswordRequired &&
        theApp.m_strOwnerPassword.compare(theApp.m_strUserPassword, Qt::CaseInsensitive) == 0) {
        const QString sameText =
            QStringLiteral("Owner Password and User Password cannot be same,\nplease enter another password.");
        theApp.Log(sameText);
        SettingsMessage(sameText);
        return;
    }

    // The combo index is stored as the encryption level, so the table order is also the order of
    // the stored values.
    const int level = ui->m_comboEncryptionLevel->currentIndex();
    theApp.m_nEncryptionLevel = level;
    theApp.LogLineEnd();
    theApp.Log(QStringLiteral("Encryption Level: ") + QString::fromLatin1(LevelAt(level).text));
    theApp.LogLineEnd();
    theApp.Log(QStringLiteral("PDF User permissions for output PDF file: "));

    // Each row ties a check box to the application flag it sets; extendedIndex points into
    // Level::extended.
    const struct {
        QCheckBox* box;
        int* flag;
        int extendedIndex;  // -1 for the four permissions that every level offers
    } permissions[] = {
        {ui->m_chkLowResPrinting, &theApp.m_bAllowLowResPrinting, -1},
        {ui->m_chkContentCopying, &theApp.m_bAllowContentCopying, -1},
        {ui->m_chkChangingDocument, &theApp.m_bAllowChangingDocument, -1},
        {ui->m_chkAuthoringComments, &theApp.m_bAllowAuthoringComments, -1},
        {ui->m_chkFormFieldFillIn, &theApp.m_bAllowFormFieldFillIn, 0},
        {ui->m_chkContentAccessibility, &theApp.m_bAllowContentAccessibility, 1},
        {ui->m_chkDocumentAssembly, &theApp.m_bAllowDocumentAssembly, 2},
        {ui->m_chkHighResPrinting, &theApp.m_bAllowHighResPrinting, 3},
    };
    for (const auto& permission : permissions) {
        // A box the level does not offer is stored as 0 even if it is still checked; for example,
        // at level 3 a checked form fill-in box stores 0, because extended[0] is false there.
        const bool offered = permission.extendedIndex < 0 ||
                             LevelAt(level).extended[static_cast<std::size_t>(permission.extendedIndex)];
        *permission.flag = offered && permission.box->isChecked() ? 1 : 0;
        // Only granted permissions are logged, by their box's text.
        if (*permission.flag)
            theApp.Log(permission.box->text());
    }
    theApp.LogLineEnd();

    // The main page set the mode: FILE_MODE_MULTIPLE on the list path, FILE_MODE_SINGLE after
    // analysing one file.
    if (theApp.m_nFileMode == FILE_MODE_MULTIPLE)
        OpenNextPage(new CPDFMultipleFileDesPathDlg(this));
    else
        OpenNextPage(new CPDFDestinationPathDlg(this));
}

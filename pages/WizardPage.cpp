/*
 * Supplies the frame every wizard page shares, finding its controls in the page's layout by object
 * name and skipping any a page lacks. SetupFrame, called from each page's OnInitDialog, sets the
 * images, tooltips, Help menu and button connections. The page's PageFrameVariant decides whether
 * Close and Back refuse while busy and which notice the refusal shows; busy means the
 * application's flag is 1 or a worker is still active. Pages chain forward through OpenNextPage,
 * which hides the current page, and Back hides the current page and shows its parent again.
 */
#include "WizardPage.h"

#include "Artwork.h"
#include "HotImage.h"
#include "LoggedText.h"
#include "ProductInfo.h"
#include "SealkitProjApp.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace {

constexpr QSize kHeaderIconSize(20, 16);

// Only the stop button has a hot image; the two header buttons use the smaller 20 by 16 image, the
// rest the default 24 by 24.
constexpr ImageButton kFrameButtons[] = {
    {"m_btnHelp", ":/images/help.svg", nullptr, "Help for Brelvo Sealkit"},
    {"m_btnBack", ":/images/back.svg", nullptr, "Click back button to get on the previous page"},
    {"m_btnClose", ":/images/close.svg", nullptr, "Close the application"},
    {"m_btnNext", ":/images/next.svg", nullptr, "Click next to continue the application"},
    {"m_btnProtect", ":/images/protect.svg", nullptr, "Protect the PDF file"},
    {"m_btnStop", ":/images/stop.svg", ":/images/stop_hot.svg", "Stop the process"},
    {"m_btnMinimize", ":/images/minimize.svg", nullptr, "Minimize the application", kHeaderIconSize},
    {"m_btnCaptionClose", ":/images/caption_close.svg", nullptr, "Close the application", kHeaderIconSize},
};

kit::MessageButtons ButtonsFor(PageFrameVariant::BusyNotice notice)
{
    // Never reached with None, because RefuseWhileBusy returns before showing anything for it.
    return notice == PageFrameVariant::BusyNotice::YesNoQuestion ? kit::MessageButtons::YesNo : kit::MessageButtons::Ok;
}

kit::MessageIcon IconFor(PageFrameVariant::BusyNotice notice)
{
    return notice == PageFrameVariant::BusyNotice::YesNoQuestion ? kit::MessageIcon::Question
                                                                 : kit::MessageIcon::Information;
}

}  // namespace

CWizardPage::CWizardPage(QWidget* parentPage, const PageFrameVariant& variant)
    : KitDialog(Frame::Page, parentPage), m_variant(variant)
{
}

void CWizardPage::SetupFrame()
{
    if (auto* banner = findChild<QLabel*>(QStringLiteral("m_stcBanner")))
        banner->setPixmap(kit::ArtworkPixmap(QStringLiteral(":/images/banner.svg"), banner->size()));

    for (const ImageButton& spec : kFrameButtons)
        SetupImageButton(spec);
    if (auto* stop = findChild<QPushButton*>(QStringLiteral("m_btnStop"))) {
        connect(stop, &QPushButton::clicked, this, &CWizardPage::OnBnClickedStop);
        stop->hide();
    }

    if (auto* help = findChild<QPushButton*>(QStringLiteral("m_btnHelp"))) {
        auto* menu = new QMenu(help);
        menu->setObjectName(QStringLiteral("m_menuHelp"));
        // The action's data carries the command number that OnBnClickedHelpMenu compares.
        menu->addAction(QStringLiteral("Help"))->setData(ID_MENU_HELP);
        menu->addAction(QStringLiteral("About"))->setData(ID_MENU_ABOUT);
        help->setMenu(menu);
        connect(menu, &QMenu::triggered, this, [this](QAction* action) { OnBnClickedHelpMenu(action->data().toInt()); });
    }
    // Each wired name is looked up as a QAbstractButton, so a page without that button is skipped.
    const auto wire = [this](const char* name, void (CWizardPage::*handler)()) {
        if (auto* button = findChild<QAbstractButton*>(QString::fromLatin1(name)))
            connect(button, &QAbstractButton::clicked, this, handler);
    };
    wire("m_btnMinimize", &CWizardPage::OnBnClickedMinimize);
    wire("m_btnCaptionClose", &CWizardPage::OnBnClickedClose);
    wire("m_btnClose", &CWizardPage::OnBnClickedClose);
    wire("m_btnBack", &CWizardPage::OnBnClickedBack);

    setWindowIcon(kit::ArtworkIcon(QStringLiteral(":/images/app_icon.svg"), QSize(64, 64)));
    setWindowTitle(PRODUCT_TITLE);
}

void CWizardPage::SetupImageButton(const ImageButton& spec)
{
    auto* button = findChild<QAbstractButton*>(QString::fromLatin1(spec.name));
    if (!button)
        return;
    const QIcon image = kit::ArtworkIcon(QString::fromLatin1(spec.image), spec.imageSize);
    if (spec.hotImage)
        kit::SetHotImage(*button, image, kit::ArtworkIcon(QString::fromLatin1(spec.hotImage), spec.imageSize));
    else
        button->setIcon(image);
    button->setIconSize(spec.imageSize);
    button->setToolTip(QString::fromLatin1(spec.tooltip));
}

void CWizardPage::OnBnClickedHelpMenu(int command)
{
    if (command == ID_MENU_ABOUT)
        theApp.ShowAboutBox();
    else if (command == ID_MENU_HELP)
        theApp.ShowOnlineHelp();
}

void CWizardPage::OnBnClickedMinimize()
{
    showMinimized();
}

void CWizardPage::OnBnClickedClose()
{
    if (RefuseWhileBusy(WAIT_FOR_RUNNING_PROCESS, m_variant.closeBusyNotice))
        return;
    // Only an explicit Yes goes on; any other answer leaves the application open.
    if (Message(QStringLiteral("Are you sure to close the application?"), kit::MessageButtons::YesNo,
                kit::MessageIcon::Question) != kit::IDYES)
        return;
    theApp.Log(QStringLiteral("Application closed."));
    // The log file path is shown only when a log file was set and still exists; the variant
    // decides whether it is also written to the log.
    if (!theApp.m_strLogFilePath.isEmpty() && QFileInfo::exists(theApp.m_strLogFilePath)) {
        const QString label = QStringLiteral("Log file path:\r\n");
        if (m_variant.closeLogsLogFilePath)
            theApp.Log(label + LoggedText(theApp.m_strLogFilePath));
        Message(label + theApp.m_strLogFilePath);
    }
    theApp.OpenProductPage(PRODUCT_WEB_PAGE);
    theApp.PostQuitMessage();
}

void CWizardPage::OnBnClickedBack()
{
    if (m_variant.backRefusesWhileBusy &&
        RefuseWhileBusy(WAIT_FOR_RUNNING_PROCESS, PageFrameVariant::BusyNotice::OkInformation))
        return;
    done(kit::IDOK);  // hidden, not destroyed
    // The main page has no parent page, so Back there only hides it.
    if (QWidget* parentPage = ParentPage())
        parentPage->show();
}

void CWizardPage::OnCancelCommand()
{
    // A cancel command goes through the same busy refusal and confirmation as the Close button.
    OnBnClickedClose();
}

void CWizardPage::BrowseForOutputFolder(QLineEdit& folderEdit)
{
    if (RefuseWhileBusy(WAIT_FOR_RUNNING_PROCESS, PageFrameVariant::BusyNotice::OkInformation))
        return;
    const QString chosen =
        kit::Prompts::Current().ExistingFolder(this, QStringLiteral("Select location to save file(s)."));
    // An empty answer, or one that is not an existing folder, leaves the edit unchanged.
    if (!chosen.isEmpty() && QFileInfo(chosen).isDir())
        folderEdit.setText(chosen);
}

void CWizardPage::OpenNextPage(CWizardPage* nextPage)
{
    // The next page is created and placed at this page's position before it is shown, then this
    // page hides, so the window appears to stay in place.
    nextPage->Create();
    nextPage->move(pos());
    nextPage->show();
    hide();
}

void CWizardPage::OnBnClickedStop()
{
    if (Message(QStringLiteral("Do you want to stop the running process."), kit::MessageButtons::YesNo,
                kit::MessageIcon::Information) == kit::IDYES)
        theApp.SetProcessRunning(0);
}

bool CWizardPage::IsBusy()
{
    // A stopped worker still finishes its file in hand after the busy flag went down.
    return theApp.IsProcessRunning() == 1 || theApp.IsWorkerActive();
}

bool CWizardPage::RefuseWhileBusy(const QString& message, PageFrameVariant::BusyNotice notice)
{
    // A None notice never refuses, so a page without one lets the action through even while busy.
    if (notice == PageFrameVariant::BusyNotice::None || !IsBusy())
        return false;
    // The answer is not used: with a Yes/No notice, either button still refuses.
    Message(message, ButtonsFor(notice), IconFor(notice));
    return true;
}

int CWizardPage::Message(const QString& text, kit::MessageButtons buttons, kit::MessageIcon icon)
{
    // The short form captions every message with the product title.
    return Message(text, PRODUCT_TITLE, buttons, icon);
}

int CWizardPage::Message(const QString& text, const QString& caption, kit::MessageButtons buttons,
                         kit::MessageIcon icon)
{
    return kit::ShowMessage(this, text, caption, buttons, icon);
}

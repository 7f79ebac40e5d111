#pragma once

#include "KitDialog.h"
#include "Prompts.h"

#include <QString>

#include <QSize>

class QAction;
class QLineEdit;

// An image button: its image (and hot image, shown under the mouse), drawn left of its text.
struct ImageButton {
    const char* name;
    const char* image;
    const char* hotImage;  // nullptr: none
    const char* tooltip;
    QSize imageSize = QSize(24, 24);
};

// What a page's frame does differently from the others.
struct PageFrameVariant {
    enum class BusyNotice { None, YesNoQuestion, OkInformation };
    // Close refuses while a run is busy, with this notice style.
    BusyNotice closeBusyNotice = BusyNotice::None;
    // Back refuses while a run is busy (the output pages).
    bool backRefusesWhileBusy = false;
    // Close also writes the "Log file path:" text to the log (the single-file output page).
    bool closeLogsLogFilePath = false;

    // The output pages: Close and Back refuse while a run is busy, with the OK notice.
    static PageFrameVariant OutputPage(bool closeLogsLogFilePath)
    {
        PageFrameVariant variant;
        variant.closeBusyNotice = BusyNotice::OkInformation;
        variant.backRefusesWhileBusy = true;
        variant.closeLogsLogFilePath = closeLogsLogFilePath;
        return variant;
    }
};

// The frame that every wizard page shares: banner, minimise and header close buttons, the Help
// menu, the image buttons with their tooltips, the window title, Next/Back navigation, the Close
// sequence and the busy refusals. The page's layout names the frame's controls; the frame finds
// them by name, so each page only declares its variant.
class CWizardPage : public kit::KitDialog {
    Q_OBJECT
public:
    CWizardPage(QWidget* parentPage, const PageFrameVariant& variant);

    // The page that opened this one (nullptr for the main page).
    QWidget* ParentPage() const { return parentWidget(); }

protected:
    // Sets up the frame's controls present on this page; call first in OnInitDialog, after the
    // layout is built.
    void SetupFrame();

    // Sets up an image button of this page's layout, found by its name.
    void SetupImageButton(const ImageButton& spec);

    void OnBnClickedHelpMenu(int command);
    void OnBnClickedMinimize();
    void OnBnClickedClose();
    void OnBnClickedBack();
    void OnCancelCommand() override;
    // Asks whether to stop the running worker; Yes lowers the busy flag and the worker ends after
    // the file in hand.
    void OnBnClickedStop();

    // The output pages' "...": refuses while busy; the folder chosen in the browser replaces the
    // edit's text, exactly as chosen (a name may begin or end with spaces), when it names an existing
    // folder.
    void BrowseForOutputFolder(QLineEdit& folderEdit);
    // Opens a fresh next page over this one and hides this one.
    void OpenNextPage(CWizardPage* nextPage);
    // A worker runs, or the busy flag is raised.
    static bool IsBusy();
    // When a run is busy, shows the refusal and answers true.
    bool RefuseWhileBusy(const QString& message, PageFrameVariant::BusyNotice notice);
    // A message box owned by this page.
    int Message(const QString& text, kit::MessageButtons buttons = kit::MessageButtons::Ok,
                kit::MessageIcon icon = kit::MessageIcon::Information);
    int Message(const QString& text, const QString& caption, kit::MessageButtons buttons, kit::MessageIcon icon);

private:
    PageFrameVariant m_variant;
};

// The refusal of the actions that would disturb a running process.
inline const QString WAIT_FOR_RUNNING_PROCESS = QStringLiteral("Please wait for the running process.");

inline constexpr int ID_MENU_ABOUT = 32772;
inline constexpr int ID_MENU_HELP = 32773;

#pragma once

#include <QString>

class COutputFolder;
class QWidget;

// The single-file output page as the protection run sees it. The plain values are set on the UI
// thread before the run starts and stay fixed while it lasts; every other call touches widgets and
// is made through the UI-thread helper.
class ISingleFileProtectionPage {
public:
    virtual ~ISingleFileProtectionPage() = default;

    // The file to load: the decrypted working copy of an encrypted input, else the input itself.
    virtual QString InputFilePath() const = 0;
    // The input as chosen, from which a new working copy is made when an earlier run used it up.
    virtual QString OriginalFilePath() const = 0;
    virtual bool IsEncrypted() const = 0;
    virtual QString InputPassword() const = 0;
    virtual QString PdfVersion() const = 0;
    virtual QString CreationDate() const = 0;
    virtual QString ModificationDate() const = 0;
    // The folder that Protect opened, and the name typed for the copy (numbered in front when taken).
    virtual COutputFolder& OutputFolder() = 0;
    virtual QString OutputFileName() const = 0;

    // The text of the information edit for keys 1 (author) to 6 (producer).
    virtual QString InformationText(int key) = 0;
    virtual void EnableEditControls(bool enable) = 0;
    // Shows the moving progress bar while running, hides it after.
    virtual void ShowRunning(bool running) = 0;
    virtual void SetStatusText(const QString& text) = 0;
    // The window that owns the run's message box.
    virtual QWidget* MessageOwner() = 0;
};

inline const QString PROTECTION_COMPLETED_STATUS = QStringLiteral("PDF Protection process completed.");
inline const QString PROTECTION_FAILED_STATUS = QStringLiteral("PDF Protection process failed.");

// Writes the one protected copy of the single-file flow: loads the input, sets the document
// information, encrypts with the settings of the application object, saves it as a new file under
// the first free name in the page's output folder and reports the file it wrote. The decrypted working copy of an encrypted input is removed when the run ends.
// Runs on a worker thread; the caller raises the busy flag before starting it, the run lowers it at
// its end.
void ProtectSingleFileThreadProc(ISingleFileProtectionPage& page);

#pragma once

#include "FileListModel.h"

#include <QString>

#include <array>

class QWidget;

// What each copy's author, title, subject, keywords and creator become, and its producer: read from
// the page in one step for every file, so a file never gets a mix of two moments.
struct InformationChoice {
    // Author, title, subject, keywords, creator: true keeps the input's own value.
    std::array<bool, 5> keepOwn{};
    std::array<QString, 5> texts;
    QString producer;
};

// The batch output page as the batch run sees it. OutputFolder is fixed before the run starts;
// every other call is made on the UI thread.
class IMultipleFilesProtectionPage {
public:
    virtual ~IMultipleFilesProtectionPage() = default;

    // The folder of every output, ending with "/".
    virtual QString OutputFolder() const = 0;
    // The name part of an input path: the text after its last "/".
    virtual QString GetFileNameFromPath(const QString& path) const = 0;
    virtual InformationChoice ReadInformationChoice() = 0;
    // A file begins: the progress bar at its number, its path, the counter "[number/count]".
    virtual void ShowFileInHand(int number, int count, const QString& path) = 0;
    // The run's end: the bar full (when there were files) and hidden, Stop hidden, the edits enabled,
    // the counter and status emptied, the current-file field showing `currentFileText`.
    virtual void EndRun(int count, const QString& currentFileText) = 0;
    virtual QWidget* MessageOwner() = 0;
};

// The first words of the batch run's final message and log entry.
inline const QString BATCH_COMPLETED_TEXT = QStringLiteral("PDF Protection process completed. Output Folder path: \r\n");

// Protects every listed file into the page's output folder, one engine instance per file, each copy
// under a free name "TAVRIN_<name>" (numbered in front when taken, never replacing a file). A file
// that fails is logged with the engine's reason and the run goes on; Stop (the busy flag lowered)
// ends it after the file in hand. The final message says how many files were protected. The
// caller has raised the busy flag and shown the run's start.
void ProtectMultipleFilesThreadProc(IMultipleFilesProtectionPage& page, const FileListRows& rows);

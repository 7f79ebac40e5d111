#pragma once

#include "HeldDescriptor.h"

#include <QHash>
#include <QString>

#include <functional>

class CPdfEngine;

// The folder that receives a run's copies, held open from the moment the run starts, so every copy
// lands in the folder the user chose even when its path is renamed or replaced by a link
// meanwhile. Each copy is written as a new file under the first free name of name, 0name, 1name,
// ...: nothing is ever replaced, and no name is taken before its copy is whole.
class COutputFolder {
public:
    COutputFolder() = default;
    COutputFolder(const COutputFolder&) = delete;
    COutputFolder& operator=(const COutputFolder&) = delete;

    // Holds the folder at this path (a final "/" is added); false when it cannot be opened as a
    // folder, and every save then fails. Forgets an earlier folder.
    bool Open(const QString& folder);
    // The folder's path as it was given, ending with "/".
    const QString& Path() const { return m_path; }

    // The first name of the numbering that is free at this moment (the name itself when the folder
    // is not held).
    QString FirstFreeName(const QString& name) const;

    struct Saved {
        QString path;     // the published file, empty when nothing was written
        QString failure;  // why nothing was written
        // A copy was published but could not be taken back: the failure says where it remains.
        bool copyRemains = false;
    };
    // Saves the engine's loaded document as a new file under the first free name of the numbering,
    // through /proc into the held folder (nothing is written where /proc does not lead there).
    // The folder's path must lead to the held folder before the save and again once the copy is
    // published; a copy published into a folder that has moved is removed, so the path a caller
    // names always leads to its copy (when it cannot be removed, the failure says where it
    // remains). Within one folder a name's numbering goes on where it last ended, so many copies of
    // one name cost one try each.
    Saved Save(CPdfEngine& engine, const QString& name);

    // Tests only: runs on the saving thread each time the engine has published a copy, before Save
    // checks that the folder is still at its path, so a test can move the folder in between.
    static void SetAfterPublishForTests(std::function<void()> hook);

private:
    // The path still leads to the held folder.
    bool StillAtItsPath() const;
    QString Candidate(int number, const QString& name) const;
    // Why a published copy that could not be taken back is not counted, naming where it remains.
    QString RemainingCopyFailure(const QString& name) const;

    CHeldDescriptor m_folder;
    QString m_path;
    QString m_enginePath;  // how the engine reaches the held folder, ending with "/"; empty: it cannot
    QHash<QString, int> m_nextNumber;  // -1: the name itself
};

// Why a copy was not written when its folder is no longer at the path the run began with.
inline const QString OUTPUT_FOLDER_CHANGED_MESSAGE =
    QStringLiteral("The output folder was moved or replaced while the process was running, so nothing was written "
                   "there.");

// Why a copy was not written when /proc does not lead into the held folder, the only way the engine
// can reach that very folder.
inline const QString OUTPUT_FOLDER_UNREACHABLE_MESSAGE =
    QStringLiteral("The output folder cannot be reached safely, as /proc does not lead to the folder opened for the "
                   "process, so nothing was written there.");

// Why a copy is not counted when its folder moved while it was written and the copy could not be
// removed: where it remains (the folder's current place and the copy's name).
inline QString OutputCopyRemainsMessage(const QString& copyPath)
{
    return QStringLiteral("The output folder was moved or replaced while the copy was written, and the copy could not "
                          "be removed; it remains at ") +
           copyPath;
}

// The same when the folder's current place cannot be told: the copy's name and the folder's path as
// the run began with it.
inline QString OutputCopyRemainsInMovedFolderMessage(const QString& name, const QString& folder)
{
    return QStringLiteral("The output folder was moved or replaced while the copy was written, and the copy could not "
                          "be removed; it remains as %1 in that folder, which was at %2 when the process started.")
        .arg(name, folder);
}

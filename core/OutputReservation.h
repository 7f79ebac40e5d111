#pragma once

#include <QHash>
#include <QString>

// An output file name taken before the protected copy is written: an empty private file created
// exclusively, so no other program or run can take the name meanwhile and no existing file is ever
// replaced. The engine's save then replaces this placeholder with the copy.
struct OutputReservation {
    QString path;           // the chosen name, also when it could not be taken
    bool reserved = false;  // the placeholder exists and is ours
    int error = 0;          // errno of a name that could not be taken

    // Removes the placeholder: the copy was not written.
    void Release();
};

// Picks free output names: the name itself, then 0name, 1name, ... in the same folder. Within one
// reserver a name's search goes on where it last ended, so many inputs of one name cost one try
// each, not one per earlier input.
class COutputNameReserver {
public:
    // folder ends with "/".
    OutputReservation Reserve(const QString& folder, const QString& name);

private:
    QHash<QString, int> m_nextNumber;
};

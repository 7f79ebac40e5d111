#pragma once

#include <QString>

#include <utility>

class CPdfEngine;

// A decrypted working copy of an encrypted input, in the temporary working folder. A plaintext copy
// lives no longer than the work that needs it: its holder removes the file when it ends, unless the
// copy is handed on.
class CDecryptedCopy {
public:
    CDecryptedCopy() = default;
    ~CDecryptedCopy() { Remove(); }
    CDecryptedCopy(const CDecryptedCopy&) = delete;
    CDecryptedCopy& operator=(const CDecryptedCopy&) = delete;

    // Writes a decrypted copy of `input`, opened with `password`. Answers why it failed, empty on
    // success; a failed copy leaves nothing behind.
    QString Make(CPdfEngine& engine, const QString& input, const QString& password);
    // Takes over a copy made earlier (by the analysis of the single-file flow).
    void Adopt(const QString& existingPath)
    {
        Remove();
        m_path = existingPath;
    }
    const QString& Path() const { return m_path; }
    // Hands the file on: this holder will not remove it.
    QString Release() { return std::exchange(m_path, QString()); }
    void Remove();

private:
    QString m_path;
};

// Removes a copy that a record handed on earlier; an empty path is nothing to remove.
void RemoveDecryptedCopy(const QString& path);

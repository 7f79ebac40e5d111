/*
 * Makes, hands on and deletes the decrypted temporary file a CDecryptedCopy holds; the held path
 * is cleared before unlinking, so the same holder never deletes a path twice.
 */
#include "DecryptedCopy.h"

#include "EngineFailure.h"
#include "PdfEngine.h"
#include "SealkitProjApp.h"

#include <QFile>

#include <unistd.h>

void RemoveDecryptedCopy(const QString& path)
{
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
}

QString CDecryptedCopy::Make(CPdfEngine& engine, const QString& input, const QString& password)
{
    // Any earlier copy is deleted first, and m_path is set only after the engine succeeds, so a
    // failed attempt leaves the holder empty.
    Remove();
    const QString path = theApp.MakeDecryptedCopyPath();
    if (path.isEmpty())
        return theApp.TempFolderFailureMessage();
    if (!engine.DPLDecryptFile(input, path, password))
        return DescribeEngineFailure(engine);
    m_path = path;
    return QString();
}

void CDecryptedCopy::Remove()
{
    RemoveDecryptedCopy(std::exchange(m_path, QString()));
}

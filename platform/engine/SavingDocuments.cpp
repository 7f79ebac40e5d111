/*
 * Writes a document to a new file through qpdf: the settings' information is applied and plain
 * metadata bounded first, then a writer copies every stream as stored and either drops the
 * encryption, applies new encryption or keeps the document's own.
 */
#include "EncryptionParameters.h"
#include "EngineInternal.h"
#include "InformationDictionary.h"
#include "MetadataStreams.h"

#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace brelvo {

void SaveDocument(QPDF& pdf, const std::string& path, const SaveSettings& settings)
{
    ApplyInformation(pdf, settings.information);
    if (WritesMetadataPlain(pdf, settings))
        BoundPlainMetadata(pdf);
    // A decrypted output is created with kPrivateFileMode; any other output gets the mode the
    // umask leaves.
    const mode_t mode = settings.decrypt ? kPrivateFileMode : ModeUnderUmask();
    WriteNewFile(path, [&](FILE* file, const std::string& name) {
        QPDFWriter writer(pdf);
        writer.setOutputFile(name.c_str(), file, false);
        writer.setLinearization(false);
        writer.setObjectStreamMode(qpdf_o_preserve);
        // Stream data goes through as stored: no decoding, no recompression.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        if (!settings.minimumVersion.empty())
            writer.setMinimumPDFVersion(settings.minimumVersion);
        // Decrypting takes precedence: with both decrypt and an encryption set, the output is
        // written unencrypted.
        if (settings.decrypt)
            writer.setPreserveEncryption(false);
        else if (settings.encryption)
            ApplyEncryption(writer, *settings.encryption);
        writer.write();
    }, mode);
}

}  // namespace brelvo

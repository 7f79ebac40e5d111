/*
 * Holds the two steps that both protection runs share; each answers an engine failure's text, or
 * an empty string on success.
 */
#include "ProtectionSteps.h"

#include "EngineFailure.h"
#include "LoggedText.h"
#include "PdfEngine.h"
#include "SealkitProjApp.h"

namespace {

// Indexed by information key, in the same order as InformationValues.
constexpr std::array<const char*, 9> kInformationLabels{
    "PDF file version:", "PDF file Author:",   "PDF file Title:",
    "PDF file Subject:", "PDF file Keywords:", "PDF file Creator:",
    "PDF file Producer:", "PDF file Creation Date:", "PDF file Modification Date:",
};

}  // namespace

QString SetLoggedInformation(CPdfEngine& engine, const InformationValues& values)
{
    for (int key = INFO_PDF_VERSION; key <= INFO_MODIFICATION_DATE; ++key) {
        const auto index = static_cast<std::size_t>(key);
        const bool set = engine.DPLSetInformation(key, values[index]) != 0;
        // Logged before the result is checked, so the log's last label is the entry that failed;
        // the remaining keys are then neither set nor logged.
        theApp.Log(QString::fromLatin1(kInformationLabels[index]) + LoggedText(values[index]));
        if (!set)
            return DescribeEngineFailure(engine);
    }
    return QString();
}

QString EncryptWithSettings(CPdfEngine& engine)
{
    // The eight permission flags of the application object go to the engine in this fixed order
    // and come back encoded as one value for DPLEncrypt.
    const int permissions = engine.DPLEncodePermissions(
        theApp.m_bAllowLowResPrinting, theApp.m_bAllowContentCopying, theApp.m_bAllowChangingDocument,
        theApp.m_bAllowAuthoringComments, theApp.m_bAllowFormFieldFillIn, theApp.m_bAllowContentAccessibility,
        theApp.m_bAllowDocumentAssembly, theApp.m_bAllowHighResPrinting);
    if (!engine.DPLEncrypt(theApp.m_strOwnerPassword, theApp.m_strUserPassword, theApp.m_nEncryptionLevel,
                           permissions))
        return DescribeEngineFailure(engine);
    return QString();
}

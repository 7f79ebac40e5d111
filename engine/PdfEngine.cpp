/*
 * Wraps one instance of the engine's shared library, loaded with dlopen and bound symbol by symbol
 * with dlsym into typed function pointers. The constructor loads the library, binds every entry
 * point and, only when all are found, creates an engine instance whose positive id every later
 * call passes in. Each DPL wrapper checks IsUsable first and otherwise returns 0 or an empty text.
 * Text crosses the boundary as UTF-16, through ToEngine going in and FromEngine coming out. The
 * destructor releases the instance before it unloads the library.
 */
#include "PdfEngine.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

// RTLD_NODELETE keeps the library and libqpdf mapped after dlclose: engines are short-lived and
// many, so reloading would cost every task, and no thread can be left running unmapped code.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

std::string ExecutableFolder()
{
    char buffer[PATH_MAX];
    // readlink does not add a terminator, so the returned length bounds the text. For example,
    // "/opt/app/bin/prog" gives "/opt/app/bin". A path whose only slash is at position 0 gives an
    // empty folder, and the lookup then falls back to the system search.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return {};
    std::string path(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void* OpenLibrary(const char* fileName)
{
    if (!fileName || !*fileName)
        return nullptr;
    // Only a bare file name is tried beside the program first. A name containing a slash goes to
    // dlopen unchanged.
    if (std::string(fileName).find('/') == std::string::npos) {
        const std::string folder = ExecutableFolder();
        if (!folder.empty()) {
            if (void* handle = dlopen((folder + "/" + fileName).c_str(), kOpenFlags))
                return handle;
        }
    }
    return dlopen(fileName, kOpenFlags);
}

// The length comes from the engine's separate length query, in UTF-16 units; a null text or a
// length of 0 or less gives an empty string.
QString FromEngine(const char16_t* text, int length)
{
    if (!text || length <= 0)
        return {};
    return QString::fromUtf16(text, length);
}

// The pointer stays valid only while the caller's QString lives unchanged, which holds for the
// duration of each wrapper call.
const char16_t* ToEngine(const QString& text)
{
    return reinterpret_cast<const char16_t*>(text.utf16());
}

}  // namespace

template <typename Function>
void CPdfEngine::Bind(Function*& slot, const char* name)
{
    // A missing symbol still stores null in the slot and marks the engine unusable, so a wrapper
    // never calls through a null pointer.
    void* symbol = dlsym(m_hLibrary, name);
    if (!symbol)
        m_bEntryPointMissing = true;
    slot = reinterpret_cast<Function*>(symbol);
}

CPdfEngine::CPdfEngine(const char* libraryFileName)
{
    m_hLibrary = OpenLibrary(libraryFileName);
    if (!m_hLibrary) {
        m_bEntryPointMissing = true;
        return;
    }
    // Every entry point is bound even after one fails, and the instance is created only when none
    // is missing.
    Bind(m_pfnCreateLibrary, "DPLCreateLibrary");
    Bind(m_pfnReleaseLibrary, "DPLReleaseLibrary");
    Bind(m_pfnLastErrorCode, "DPLLastErrorCode");
    Bind(m_pfnLoadFromFile, "DPLLoadFromFile");
    Bind(m_pfnAnalyseFile, "DPLAnalyseFile");
    Bind(m_pfnGetAnalysisInfo, "DPLGetAnalysisInfo");
    Bind(m_pfnStringResultLength, "DPLStringResultLength");
    Bind(m_pfnDeleteAnalysis, "DPLDeleteAnalysis");
    Bind(m_pfnDAOpenFile, "DPLDAOpenFile");
    Bind(m_pfnDACloseFile, "DPLDACloseFile");
    Bind(m_pfnDecryptFile, "DPLDecryptFile");
    Bind(m_pfnSetInformation, "DPLSetInformation");
    Bind(m_pfnEncodePermissions, "DPLEncodePermissions");
    Bind(m_pfnEncrypt, "DPLEncrypt");
    Bind(m_pfnSaveToFile, "DPLSaveToFile");
    if (!m_bEntryPointMissing)
        m_nInstanceID = m_pfnCreateLibrary();
}

CPdfEngine::~CPdfEngine()
{
    // The instance is released while the library is still loaded, since the release function lives
    // in it.
    if (m_nInstanceID > 0 && m_pfnReleaseLibrary)
        m_pfnReleaseLibrary(m_nInstanceID);
    if (m_hLibrary)
        dlclose(m_hLibrary);
}

bool CPdfEngine::IsUsable() const
{
    // An id of 0 or less from the create call counts as failure.
    return m_hLibrary && !m_bEntryPointMissing && m_nInstanceID > 0;
}

int CPdfEngine::DPLLastErrorCode()
{
    return IsUsable() ? m_pfnLastErrorCode(m_nInstanceID) : 0;
}

int CPdfEngine::DPLAnalyseFile(const QString& fileName, const QString& password)
{
    return IsUsable() ? m_pfnAnalyseFile(m_nInstanceID, ToEngine(fileName), ToEngine(password)) : 0;
}

QString CPdfEngine::DPLGetAnalysisInfo(int analysisId, int item)
{
    if (!IsUsable())
        return {};
    const char16_t* text = m_pfnGetAnalysisInfo(m_nInstanceID, analysisId, item);
    // The length is queried right after the string call, because it describes the engine's most
    // recent string result.
    return FromEngine(text, m_pfnStringResultLength(m_nInstanceID));
}

int CPdfEngine::DPLDeleteAnalysis(int analysisId)
{
    return IsUsable() ? m_pfnDeleteAnalysis(m_nInstanceID, analysisId) : 0;
}

int CPdfEngine::DPLDAOpenFile(const QString& fileName, const QString& password)
{
    return IsUsable() ? m_pfnDAOpenFile(m_nInstanceID, ToEngine(fileName), ToEngine(password)) : 0;
}

int CPdfEngine::DPLDACloseFile(int fileHandle)
{
    return IsUsable() ? m_pfnDACloseFile(m_nInstanceID, fileHandle) : 0;
}

int CPdfEngine::DPLDecryptFile(const QString& inputFileName, const QString& outputFileName, const QString& password)
{
    return IsUsable() ? m_pfnDecryptFile(m_nInstanceID, ToEngine(inputFileName), ToEngine(outputFileName),
                                         ToEngine(password))
                      : 0;
}

int CPdfEngine::DPLLoadFromFile(const QString& fileName, const QString& password)
{
    return IsUsable() ? m_pfnLoadFromFile(m_nInstanceID, ToEngine(fileName), ToEngine(password)) : 0;
}

int CPdfEngine::DPLSetInformation(int key, const QString& text)
{
    return IsUsable() ? m_pfnSetInformation(m_nInstanceID, key, ToEngine(text)) : 0;
}

int CPdfEngine::DPLEncodePermissions(int canPrint, int canCopy, int canChange, int canAnnotate, int canFillInForms,
                                     int canCopyForAccessibility, int canAssemble, int canPrintFull)
{
    return IsUsable() ? m_pfnEncodePermissions(m_nInstanceID, canPrint, canCopy, canChange, canAnnotate,
                                               canFillInForms, canCopyForAccessibility, canAssemble, canPrintFull)
                      : 0;
}

int CPdfEngine::DPLEncrypt(const QString& ownerPassword, const QString& userPassword, int strength, int permissions)
{
    return IsUsable()
               ? m_pfnEncrypt(m_nInstanceID, ToEngine(ownerPassword), ToEngine(userPassword), strength, permissions)
               : 0;
}

int CPdfEngine::DPLSaveToFile(const QString& outputFileName)
{
    return IsUsable() ? m_pfnSaveToFile(m_nInstanceID, ToEngine(outputFileName)) : 0;
}

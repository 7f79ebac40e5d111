#pragma once

#include <QString>

#include "BrelvoEngine.h"  // declarations only: the entry points are bound by name at run time

// The engine library's file, found beside the program first, then by the system's library search.
inline constexpr char ENGINE_LIBRARY_FILE_NAME[] = "BrelvoEngine.so";

// Analysis items of DPLGetAnalysisInfo.
enum EngineAnalysisItem : int {
    ANALYSIS_FILE_NAME = 0,
    ANALYSIS_FILE_SIZE = 1,
    ANALYSIS_AUTHOR = 2,
    ANALYSIS_TITLE = 3,
    ANALYSIS_SUBJECT = 4,
    ANALYSIS_KEYWORDS = 5,
    ANALYSIS_CREATOR = 6,
    ANALYSIS_PRODUCER = 7,
    ANALYSIS_PDF_VERSION = 8,
    ANALYSIS_PAGE_COUNT = 9,
    ANALYSIS_CREATION_DATE = 10,
    ANALYSIS_MODIFICATION_DATE = 11,
    ANALYSIS_PERMISSIONS = 12,
    ANALYSIS_ENCRYPTION = 13,
};

// Information keys of DPLSetInformation.
enum EngineInformationKey : int {
    INFO_PDF_VERSION = 0,
    INFO_AUTHOR = 1,
    INFO_TITLE = 2,
    INFO_SUBJECT = 3,
    INFO_KEYWORDS = 4,
    INFO_CREATOR = 5,
    INFO_PRODUCER = 6,
    INFO_CREATION_DATE = 7,
    INFO_MODIFICATION_DATE = 8,
};

inline constexpr int PDF_ERROR_OUTPUT_EXISTS = 402;
inline constexpr int PDF_ERROR_CANNOT_OPEN_OUTPUT = 403;
inline constexpr int PDF_ERROR_INVALID_PASSWORD = 404;

// One engine instance, always a local of the task that uses it (a probe, a password test, an
// analysis, a protection run, one file of a batch); never shared between threads. Construction
// loads the library, binds its entry points by name and creates the instance; destruction releases
// the instance and unloads the library. With the library or an entry point missing, every operation
// answers 0 or an empty text without calling in.
class CPdfEngine {
public:
    explicit CPdfEngine(const char* libraryFileName = ENGINE_LIBRARY_FILE_NAME);
    ~CPdfEngine();
    CPdfEngine(const CPdfEngine&) = delete;
    CPdfEngine& operator=(const CPdfEngine&) = delete;

    // True when the library is loaded, every entry point bound and an instance created.
    bool IsUsable() const;

    int DPLLastErrorCode();
    int DPLAnalyseFile(const QString& fileName, const QString& password);
    QString DPLGetAnalysisInfo(int analysisId, int item);
    int DPLDeleteAnalysis(int analysisId);
    int DPLDAOpenFile(const QString& fileName, const QString& password);
    int DPLDACloseFile(int fileHandle);
    int DPLDecryptFile(const QString& inputFileName, const QString& outputFileName, const QString& password);
    int DPLLoadFromFile(const QString& fileName, const QString& password);
    int DPLSetInformation(int key, const QString& text);
    int DPLEncodePermissions(int canPrint, int canCopy, int canChange, int canAnnotate, int canFillInForms,
                             int canCopyForAccessibility, int canAssemble, int canPrintFull);
    int DPLEncrypt(const QString& ownerPassword, const QString& userPassword, int strength, int permissions);
    int DPLSaveToFile(const QString& outputFileName);

    void* m_hLibrary = nullptr;
    int m_nInstanceID = 0;
    bool m_bEntryPointMissing = false;

private:
    template <typename Function>
    void Bind(Function*& slot, const char* name);

    decltype(&::DPLCreateLibrary) m_pfnCreateLibrary = nullptr;
    decltype(&::DPLReleaseLibrary) m_pfnReleaseLibrary = nullptr;
    decltype(&::DPLLastErrorCode) m_pfnLastErrorCode = nullptr;
    decltype(&::DPLLoadFromFile) m_pfnLoadFromFile = nullptr;
    decltype(&::DPLAnalyseFile) m_pfnAnalyseFile = nullptr;
    decltype(&::DPLGetAnalysisInfo) m_pfnGetAnalysisInfo = nullptr;
    decltype(&::DPLStringResultLength) m_pfnStringResultLength = nullptr;
    decltype(&::DPLDeleteAnalysis) m_pfnDeleteAnalysis = nullptr;
    decltype(&::DPLDAOpenFile) m_pfnDAOpenFile = nullptr;
    decltype(&::DPLDACloseFile) m_pfnDACloseFile = nullptr;
    decltype(&::DPLDecryptFile) m_pfnDecryptFile = nullptr;
    decltype(&::DPLSetInformation) m_pfnSetInformation = nullptr;
    decltype(&::DPLEncodePermissions) m_pfnEncodePermissions = nullptr;
    decltype(&::DPLEncrypt) m_pfnEncrypt = nullptr;
    decltype(&::DPLSaveToFile) m_pfnSaveToFile = nullptr;
};

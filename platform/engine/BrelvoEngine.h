// The PDF engine library's exported entry points. The program does not link against the library:
// it loads it at run time and binds these names (engine/PdfEngine.h). Every call takes the
// instance id first; text crosses as null-terminated UTF-16. A text result points to characters
// that the instance holds until its next call; DPLStringResultLength gives their count.
// Failures answer 0 (or an empty text) and set the instance's last error code.
#pragma once

#ifdef __cplusplus
#define BRELVO_ENGINE_EXTERN extern "C"
#else
#define BRELVO_ENGINE_EXTERN
#include <uchar.h>
#endif

#define BRELVO_ENGINE_API BRELVO_ENGINE_EXTERN __attribute__((visibility("default")))

BRELVO_ENGINE_API int DPLCreateLibrary(void);
BRELVO_ENGINE_API int DPLReleaseLibrary(int instanceId);
BRELVO_ENGINE_API int DPLLastErrorCode(int instanceId);
BRELVO_ENGINE_API int DPLLoadFromFile(int instanceId, const char16_t* fileName, const char16_t* password);
BRELVO_ENGINE_API int DPLAnalyseFile(int instanceId, const char16_t* fileName, const char16_t* password);
BRELVO_ENGINE_API const char16_t* DPLGetAnalysisInfo(int instanceId, int analysisId, int item);
BRELVO_ENGINE_API int DPLStringResultLength(int instanceId);
BRELVO_ENGINE_API int DPLDeleteAnalysis(int instanceId, int analysisId);
BRELVO_ENGINE_API int DPLDAOpenFile(int instanceId, const char16_t* fileName, const char16_t* password);
BRELVO_ENGINE_API int DPLDACloseFile(int instanceId, int fileHandle);
BRELVO_ENGINE_API int DPLDecryptFile(int instanceId, const char16_t* inputFileName, const char16_t* outputFileName,
                                     const char16_t* password);
BRELVO_ENGINE_API int DPLSetInformation(int instanceId, int key, const char16_t* text);
BRELVO_ENGINE_API int DPLEncodePermissions(int instanceId, int canPrint, int canCopy, int canChange,
                                           int canAnnotate, int canFillInForms, int canCopyForAccessibility,
                                           int canAssemble, int canPrintFull);
BRELVO_ENGINE_API int DPLEncrypt(int instanceId, const char16_t* ownerPassword, const char16_t* userPassword,
                                 int strength, int permissions);
BRELVO_ENGINE_API int DPLSaveToFile(int instanceId, const char16_t* outputFileName);

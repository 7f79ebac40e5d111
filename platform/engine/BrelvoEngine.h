// The PDF engine library's exported entry points. The program does not link against the library:
// it loads it at run time and binds these names (engine/PdfEngine.h). Every call takes the
// instance id first; text crosses as null-terminated UTF-16. A text result points to characters
// that the instance holds until its next call; DPLStringResultLength gives their count.
// Failures answer 0 (or an empty text) and set the instance's last error code.
//
// Instances are independent: each may be used by one thread at a time, different instances from
// different threads at once. An unknown instance id answers 0 or an empty text. Every call except
// DPLLastErrorCode and DPLStringResultLength resets the code to 0 first; success leaves it at 0.
// Error codes:
//   101 strength outside 0..4            102 permissions value DPLEncodePermissions cannot produce
//   104 encryption failed otherwise; also set-information, encrypt or save with no document loaded
//   202 information key outside 0..8, or a version text (key 0) that is not "major.minor"
//   401 input exists but cannot be read (a folder, a pipe or device, no permission), or its vetter
//       cannot be started (see Opening below)
//   402 output exists and is not replaced: anything of that name (a file, a folder, a link, even a
//       dangling one), also one that appeared while the new output was being written; it stays
//       untouched, and a name taken before the save is refused before any work
//   403 output cannot be written (folder missing or not writable, disk full, file too large)
//   404 a password is needed or the one given is wrong
//   409 not a PDF (an empty file is not), or damaged beyond what can be recovered (an object
//       numbered so high that a save has no number left for an object it adds counts as damage, and
//       so does a file that would take more memory or time to read than its budget)
//   411 no such file                      501 unknown direct-access handle
//   413 the input is too large for memory, and no copy of it could be written on disk (see Opening)
//   414 not enough memory was free to check the input now, as other work held it; later it may pass
//   415 checking the input needs more memory than the process may have now (see Opening)
// The program shows a code as the text its message table holds for it (every code above has one);
// a code the table lacks would be shown as "The PDF engine failed (error N)." with the code as N.
//
// DPLAnalyseFile items (DPLGetAnalysisInfo): 0 path as given, 1 size in bytes, 2 author, 3 title,
// 4 subject, 5 keywords, 6 creator, 7 producer, 8 PDF version (a newer catalog /Version wins over
// the header), 9 page count, 10 and 11 creation and modification dates as stored, 12 /P as a signed
// 32-bit decimal ("" when not encrypted; a /P stored unsigned reads the same modulo 2^32), 13 "None"
// or "RC4 40-bit", "RC4 128-bit" (RC4 keys of other lengths: "RC4 <n>-bit"), "AES 128-bit",
// "AES 256-bit". Missing entries, items outside 0..13 and unknown analyses give "" (code 0).
//
// Opening: DPLAnalyseFile, DPLLoadFromFile, DPLDAOpenFile and DPLDecryptFile open their input once,
// by descriptor and without blocking, and read it through that descriptor alone into a copy of the
// library's own, the input's snapshot; only a regular file is read. An input of up to 1 MiB is
// copied into memory; a larger one into an unnamed file (0600, never named) in ".cache" of the home
// folder the user database gives, when that is a folder of the user's alone whose files are kept on
// a disk, so that no size of input has to fit in memory (holes in the input stay holes); where no
// such file can be written, into memory, the caller's and the vetter's copies together within an
// eighth of the memory the process may use (the machine's, or its memory cgroup's limit where that
// is less), else the input is refused (413). No other account can change a snapshot. Each snapshot
// is first read whole, every object resolved, by BrelvoEngineVetter, a helper process that the
// library starts from its own folder and keeps for many files: from a memory file written from it
// and sealed against writing, growing and shrinking (used only once it is shown to hold the same
// bytes after the seal), from the snapshot's own file through a read-only descriptor, or from the
// bytes carried in its request; it may open no file, start no program and reach no other process.
// It reads within a budget of 192 MiB plus 160 bytes a byte of file of memory, plus the input's bytes
// where it holds them in memory, and 3 s plus 2 s a MiB of processor time: 352 MiB and 5 s for a
// file of 1 MiB. The library then parses the snapshot itself, never the file again, so it parses only
// bytes the vetter passed. A file that goes beyond its budget, or whose vetter crashes or stays
// unanswered for five times its processor time, is refused as damaged; the calling process is never
// ended for it. A vetter killed from outside (a SIGKILL the library did not send, as the kernel's OOM
// killer sends, which picks a vetter before its caller), before or after it greeted the library, is
// no fault of the file's: 414. The copies kept in memory and the budgets of the vetters reading, each
// until its vetter gave that memory back, are counted together against the room the process has: the
// memory it may use (the machine's, or its memory cgroup's limit where that is less), less what is in
// use outside them (where that cgroup tells its use: all of it, other processes' in it too; else this
// process's own memory and its idle vetters') and a margin for the kernel. So inputs opened from
// several threads at once fit it together: one that would not fit now waits for memory to be given
// back, within its wall-clock budget, else 414. Where the room is less than a budget, the budget is
// cut to it (down to 64 MiB for reading); a valid file that needs more than the cut budget, or than
// the caller's own hard limit on address space leaves, is refused with 415, not as damaged. The room
// is read again for every input over 1 MiB, so a lowered limit binds. A snapshot that passed is
// remembered by its digest (SHA-256 over each MiB's SHA-256), so the same bytes are not vetted again
// in the process. A vetter given a password reads no other input. Vetters end with the process,
// however it ends, and their standard output and error are not the caller's.
// The helper must stay beside the library: without it no input is read (401). Releasing an instance
// gives the memory its documents took back to the system.
//
// Passwords: written as PDFDocEncoding up to AES 128-bit (UTF-8 bytes for a character it lacks), of
// which only the first 32 bytes count; as UTF-8 for AES 256-bit, of which only the first 127 bytes
// count (cut there even inside a character, as every reader cuts it). Opening tries UTF-8, then
// PDFDocEncoding, then repaired encodings.
//
// DPLLoadFromFile selects a document and drops pending settings; a failed load leaves none selected.
// DPLSaveToFile without DPLEncrypt keeps the document's own encryption. DPLSetInformation with an
// empty text removes the entry; where the catalog carries XMP, the properties behind the key are
// replaced with the new value (or removed), and a packet that cannot be understood is dropped.
// An output whose metadata is not encrypted (a decrypted copy, for one) holds its metadata streams
// uncompressed: one that would decode beyond 16 MB, or beyond what is left of 32 MB for all of
// them, is dropped instead, so a small file cannot inflate into a huge copy.
// Outputs (save, decrypt) are always new files: they appear whole or not at all, under the name
// given and never over anything already there. A saved copy gets 0666 less the process's umask, as
// files the user's own tools make; a decrypted copy is 0600 whatever the umask. They are written
// as an unnamed file in the output's folder and linked to their name once whole, so even a killed
// save leaves nothing behind; where the filesystem has no unnamed files (O_TMPFILE), a hidden
// ".<name>.<random>.part" beside the output is written, linked (or renamed without replacing) to
// the name, and removed. The output's folder is opened once per save, and an output path through
// "/proc/self/fd/N/" writes into the folder that the caller holds open as descriptor N, wherever
// its path leads by now.
//
// Permissions as qpdf writes them: strength 0 (revision 2) knows only print, modify, copy and
// annotate and writes every other bit set; strengths 2 to 4 always grant accessibility (bit 10).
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

// Internals of the engine library shared by its source files; nothing here is exported.
#pragma once

#include <qpdf/QPDF.hh>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace brelvo {

enum ErrorCode : int {
    kStrengthInvalid = 101,
    kPermissionsInvalid = 102,
    kEncryptionFailed = 104,  // also: no document loaded for set-information, encrypt or save
    kInformationKeyInvalid = 202,
    kCannotRead = 401,
    kCannotReplace = 402,
    kCannotWrite = 403,
    kPasswordNeeded = 404,
    kDamaged = 409,
    kNoSuchFile = 411,
    kTooLargeForMemory = 413,  // no copy of the input could be made on disk, and it is too large for memory
    kMemoryBusy = 414,         // not enough memory was free to check the input now; later it may be
    kTooLargeToCheck = 415,    // checking the input needs more memory than the process may use
    kUnknownHandle = 501,
};

// Our own refusals carry the code directly; everything else thrown is classified at the entry point.
struct EngineError {
    int code;
};

// UTF-16 <-> UTF-8. Unpaired surrogates and malformed bytes become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::string Utf16ToUtf8(const char16_t* text);  // null reads as empty
std::u16string Utf8ToUtf16(std::string_view text);

// A descriptor closed by its owner.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();
    int Get() const { return m_descriptor; }
    int Release() { return std::exchange(m_descriptor, -1); }

private:
    int m_descriptor = -1;
};

// The path through which /proc leads to the file open as the process's descriptor.
std::string ProcPath(int descriptor);

// The code for an input that could not be opened or read: 411 for a path that leads nowhere, else 401.
int InputErrorCode(int error);

struct FrozenBytes;

// Reads a document from bytes that nobody changes while it lives, trying the password in each
// encoding a writer may have used; the document holds the bytes. Nothing bounds what this costs:
// only for bytes the vetter passed, and in the vetter itself.
std::unique_ptr<QPDF> ReadDocument(const FrozenBytes& bytes, const std::string& description,
                                   const std::string& passwordUtf8);

class InputSnapshot;
// The snapshot on disk that an instance took last, kept for the instance's next opening of the same
// bytes (InputSnapshot::Take); null when there is none.
using LastSnapshot = std::shared_ptr<const InputSnapshot>;

// Takes the input's snapshot (InputSnapshot.h), has the vetter pass it (Vetting.h), then reads the
// snapshot: the bytes parsed here are the bytes the vetter read, however the file changes meanwhile.
std::unique_ptr<QPDF> OpenDocument(const std::string& path, const std::string& passwordUtf8,
                                   LastSnapshot* last = nullptr);

inline constexpr int kAnalysisItemCount = 14;
using AnalysisItems = std::array<std::u16string, kAnalysisItemCount>;
AnalysisItems AnalyseDocument(const std::u16string& pathAsGiven, const std::string& passwordUtf8,
                              LastSnapshot* last = nullptr);

// The analysis items a document gives by itself: all but its path and size.
AnalysisItems DescribeDocument(QPDF& pdf);

// Keys 1..8 of the information table mapped to their /Info names; empty for other keys.
std::string_view InformationKeyName(int key);

// Rewrites an XMP packet so the properties behind the changed information keys carry the new
// values (an empty value removes them). Returns false when the packet cannot be understood.
bool RewriteXmp(std::string& packet, const std::map<int, std::string>& changes);

// PDF date ("D:YYYYMMDDHHmmSSOHH'mm'") to the XMP form; empty when it does not parse.
std::string PdfDateToXmp(std::string_view pdfDate);

struct EncryptionSettings {
    std::string ownerUtf8;
    std::string userUtf8;
    int strength = 0;
    int permissions = 0;
};

int EncodePermissions(bool print, bool copy, bool change, bool annotate, bool fillForms, bool accessibility,
                      bool assemble, bool printFull);
bool IsEncodablePermissions(int permissions);

struct SaveSettings {
    std::map<int, std::string> information;  // key -> UTF-8 text; empty text removes the entry
    std::string minimumVersion;
    const EncryptionSettings* encryption = nullptr;
    bool decrypt = false;
};

// Writes the document as a new file at path (WriteNewFile): a decrypted copy private to the user
// (0600), any other with the mode the user's tools give new files.
void SaveDocument(QPDF& pdf, const std::string& path, const SaveSettings& settings);

// Unnamed: an unnamed file (O_TMPFILE) in the output's folder, linked into place once whole, or a
// named one where the filesystem has no unnamed files. Named: always the hidden named file.
enum class TemporaryKind { Unnamed, Named };

// Mode 0600, for files only the user may read.
inline constexpr mode_t kPrivateFileMode = 0600;

// 0666 less the process's umask, as the user's own tools create files; 0600 when the umask cannot be
// read. It is read, never set: umask() changes a value every thread of the process uses at once.
mode_t ModeUnderUmask();

// Lets fill write a temporary file in the folder of path, private to the user while it is written,
// then gives it the name at path, whole and with the given mode. Nothing already at path is ever
// replaced or followed: a file, folder or link of that name, also one that appears while the file
// is written, fails it with kCannotReplace. The folder is opened once, so "/proc/self/fd/N/name"
// writes into the folder held open as N. On any failure that the process survives no temporary
// file is left.
void WriteNewFile(const std::string& path, const std::function<void(FILE* file, const std::string& name)>& fill,
                  mode_t mode, TemporaryKind kind = TemporaryKind::Unnamed);

// The code for the exception being handled; fallback for anything not recognisably ours or qpdf's.
int ClassifyCurrentException(int fallback) noexcept;

}  // namespace brelvo

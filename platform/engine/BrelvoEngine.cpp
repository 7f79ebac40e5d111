// The exported entry points: an instance table and one guard that turns every failure into a code.
#include "BrelvoEngine.h"

#include "EngineInternal.h"
#include "ProcessMemory.h"
#include "VetterPool.h"

#include <climits>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace brelvo {
namespace {

// State behind one instance id: its last error code, the text that string results point into, its
// analyses and direct-access handles, and the selected document with the settings waiting for the
// next save.
struct Instance {
    // Guard sets this to 0 before each guarded call and to a classified code when the call throws;
    // DPLLastErrorCode and DPLStringResultLength only read it.
    int lastError = 0;
    // DPLGetAnalysisInfo returns a pointer into this string, so the pointer stays good only until
    // the next call clears or replaces it.
    std::u16string text;
    // Starts at 1 and is advanced by TakeId, so an analysis id is never 0, which callers read as
    // failure.
    int nextAnalysisId = 1;
    std::map<int, AnalysisItems> analyses;
    int nextHandle = 1;
    std::map<int, std::unique_ptr<QPDF>> handles;
    // The selected document. DPLLoadFromFile clears it and the four settings below before it opens
    // a file, and DPLSaveToFile reads all of them.
    std::unique_ptr<QPDF> document;
    std::map<int, std::string> information;
    std::string minimumVersion;
    std::optional<EncryptionSettings> encryption;
    // Passed as the previous snapshot each time a file is opened or analysed; TakeSnapshot
    // replaces it with the new snapshot only when that snapshot is held in a file, and clears it
    // otherwise.
    LastSnapshot lastSnapshot;
};

// The lock covers only the map and nextId. The contents of an instance are not locked, so each
// instance must be used by one thread at a time.
struct InstanceTable {
    std::mutex lock;
    std::unordered_map<int, std::unique_ptr<Instance>> instances;
    int nextId = 1;
};

// Never destroyed: a host that exits without releasing its instances must not have their documents
// torn down after libqpdf's own globals are gone.
InstanceTable& Table()
{
    static auto* table = new InstanceTable;
    return *table;
}

// The pointer is used after the lock is released, so the instance must not be released by another
// thread while a call on it is running.
Instance* Find(int instanceId)
{
    InstanceTable& table = Table();
    std::lock_guard lock(table.lock);
    const auto found = table.instances.find(instanceId);
    return found == table.instances.end() ? nullptr : found->second.get();
}

// Next free id above 0 in a map keyed by id, wrapping rather than overflowing.
template <typename Map>
int TakeId(int& next, const Map& used)
{
    // Skips ids already in use and any value at or below 0. For example, next = 3 with 3 taken and
    // 4 free returns 4 and leaves next at 5. With next = INT_MAX in use, the loop wraps to 1.
    while (used.count(next) || next <= 0)
        next = next >= INT_MAX || next <= 0 ? 1 : next + 1;
    const int id = next;
    // The step after the id is handed out also wraps, so next never goes past INT_MAX.
    next = next == INT_MAX ? 1 : next + 1;
    return id;
}

// Runs body for a known instance; anything thrown becomes the instance's error code and a 0 result.
template <typename Body>
int Guard(int instanceId, int fallback, Body&& body) noexcept
{
    // Declared outside the try so the catch can record an error only when the instance was found;
    // an unknown id returns 0 and changes no error code.
    Instance* instance = nullptr;
    try {
        instance = Find(instanceId);
        if (!instance)
            return 0;
        // Cleared before the body runs, so a call that succeeds always leaves the code at 0.
        instance->lastError = 0;
        return body(*instance);
    } catch (...) {
        if (instance)
            instance->lastError = ClassifyCurrentException(fallback);
        return 0;
    }
}

// With no document selected, this throws kEncryptionFailed, the code the header gives for setting
// information, encrypting or saving with nothing loaded.
Instance& RequireDocument(Instance& instance)
{
    if (!instance.document)
        throw EngineError{kEncryptionFailed};
    return instance;
}

// Accepts digits with exactly one inner dot, at most 8 characters in all. "1.7" passes; ".7",
// "17.", "1.7.1" and "1.x" fail, because a second dot counts as a non-digit.
bool IsVersionText(const std::string& text)
{
    const std::size_t dot = text.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == text.size() || text.size() > 8)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != dot && (text[i] < '0' || text[i] > '9'))
            return false;
    return true;
}

#ifndef BRELVO_ENGINE_VET_IN_PROCESS
// The library is released as its process exits, as it is never unloaded before: its idle vetters end
// with it. (Any other vetter ends with the process, by the parent-death signal it asked for.)
[[gnu::destructor]] void EndVettersWithTheLibrary() { EndIdleVetters(); }
#endif

}  // namespace
}  // namespace brelvo

using namespace brelvo;

// The instance is allocated before the lock is taken; an allocation failure returns 0 and has no
// instance to record an error on.
int DPLCreateLibrary(void)
{
    try {
        auto instance = std::make_unique<Instance>();
        InstanceTable& table = Table();
        std::lock_guard lock(table.lock);
        const int id = TakeId(table.nextId, table.instances);
        table.instances.emplace(id, std::move(instance));
        return id;
    } catch (...) {
        return 0;
    }
}

int DPLReleaseLibrary(int instanceId)
{
    std::unique_ptr<Instance> released;
    try {
        InstanceTable& table = Table();
        std::lock_guard lock(table.lock);
        const auto found = table.instances.find(instanceId);
        if (found == table.instances.end())
            return 0;
        released = std::move(found->second);
        table.instances.erase(found);
    } catch (...) {
        return 0;
    }
    // Taken before the instance is destroyed and handed to ReturnFreedMemory afterwards, so the
    // freeing falls between the two.
    const FreeingTime freeing;
    released.reset();  // outside the lock: closing documents may take a while
    ReturnFreedMemory(freeing);
    return 1;
}

// Does not go through Guard, so reading the code does not reset it.
int DPLLastErrorCode(int instanceId)
{
    try {
        const Instance* instance = Find(instanceId);
        return instance ? instance->lastError : 0;
    } catch (...) {
        return 0;
    }
}

int DPLStringResultLength(int instanceId)
{
    try {
        const Instance* instance = Find(instanceId);
        return instance ? static_cast<int>(instance->text.size()) : 0;
    } catch (...) {
        return 0;
    }
}

int DPLAnalyseFile(int instanceId, const char16_t* fileName, const char16_t* password)
{
    return Guard(instanceId, kDamaged, [&](Instance& instance) {
        // A null file name becomes an empty path; the name as given, not its UTF-8 form, becomes
        // item 0.
        AnalysisItems items = AnalyseDocument(fileName ? fileName : u"", Utf16ToUtf8(password), &instance.lastSnapshot);
        const int id = TakeId(instance.nextAnalysisId, instance.analyses);
        instance.analyses.emplace(id, std::move(items));
        return id;
    });
}

// Follows Guard's rules by hand but returns text: an unknown instance gets a literal "", and every
// other case returns the instance's own buffer.
const char16_t* DPLGetAnalysisInfo(int instanceId, int analysisId, int item)
{
    Instance* instance = nullptr;
    try {
        instance = Find(instanceId);
        if (!instance)
            return u"";
        instance->lastError = 0;
        instance->text.clear();
        const auto found = instance->analyses.find(analysisId);
        // An unknown analysis or an item outside 0..kAnalysisItemCount-1 leaves the buffer empty
        // and the code at 0.
        if (found != instance->analyses.end() && item >= 0 && item < kAnalysisItemCount)
            instance->text = found->second[static_cast<std::size_t>(item)];
        return instance->text.c_str();
    } catch (...) {
        if (!instance)
            return u"";
        instance->lastError = ClassifyCurrentException(kDamaged);
        instance->text.clear();
        return instance->text.c_str();
    }
}

int DPLDeleteAnalysis(int instanceId, int analysisId)
{
    // An unknown analysis id returns 0 without setting an error code.
    return Guard(instanceId, kDamaged, [&](Instance& instance) { return instance.analyses.erase(analysisId) ? 1 : 0; });
}

int DPLDAOpenFile(int instanceId, const char16_t* fileName, const char16_t* password)
{
    return Guard(instanceId, kDamaged, [&](Instance& instance) {
        // The handle owns the opened document until DPLDACloseFile erases it.
        auto pdf = OpenDocument(Utf16ToUtf8(fileName), Utf16ToUtf8(password), &instance.lastSnapshot);
        const int handle = TakeId(instance.nextHandle, instance.handles);
        instance.handles.emplace(handle, std::move(pdf));
        return handle;
    });
}

int DPLDACloseFile(int instanceId, int fileHandle)
{
    return Guard(instanceId, kUnknownHandle, [&](Instance& instance) {
        if (!instance.handles.erase(fileHandle))
            throw EngineError{kUnknownHandle};
        return 1;
    });
}

int DPLDecryptFile(int instanceId, const char16_t* inputFileName, const char16_t* outputFileName,
                   const char16_t* password)
{
    return Guard(instanceId, kDamaged, [&](Instance& instance) {
        // Works on a document of its own, so the selected document and its pending settings are
        // left untouched.
        auto pdf = OpenDocument(Utf16ToUtf8(inputFileName), Utf16ToUtf8(password), &instance.lastSnapshot);
        SaveSettings settings;
        settings.decrypt = true;
        SaveDocument(*pdf, Utf16ToUtf8(outputFileName), settings);
        return 1;
    });
}

int DPLLoadFromFile(int instanceId, const char16_t* fileName, const char16_t* password)
{
    return Guard(instanceId, kDamaged, [&](Instance& instance) {
        // Everything is cleared before the open, so a failed load leaves no document selected and
        // no settings pending.
        instance.document.reset();
        instance.information.clear();
        instance.minimumVersion.clear();
        instance.encryption.reset();
        instance.document = OpenDocument(Utf16ToUtf8(fileName), Utf16ToUtf8(password), &instance.lastSnapshot);
        return 1;
    });
}

int DPLSetInformation(int instanceId, int key, const char16_t* text)
{
    return Guard(instanceId, kEncryptionFailed, [&](Instance& instance) {
        // The key is checked before the document, so a bad key gives kInformationKeyInvalid even
        // when nothing is loaded.
        if (key < 0 || key > 8)
            throw EngineError{kInformationKeyInvalid};
        RequireDocument(instance);
        std::string value = Utf16ToUtf8(text);
        if (key == 0) {
            if (!value.empty() && !IsVersionText(value))
                throw EngineError{kInformationKeyInvalid};
            instance.minimumVersion = std::move(value);
        } else {
            // An empty text is stored as well; SaveDocument treats it as removing the entry.
            instance.information[key] = std::move(value);
        }
        return 1;
    });
}

int DPLEncodePermissions(int instanceId, int canPrint, int canCopy, int canChange, int canAnnotate,
                         int canFillInForms, int canCopyForAccessibility, int canAssemble, int canPrintFull)
{
    // Needs no selected document; only the instance id has to be known.
    return Guard(instanceId, kPermissionsInvalid, [&](Instance&) {
        return EncodePermissions(canPrint != 0, canCopy != 0, canChange != 0, canAnnotate != 0, canFillInForms != 0,
                                 canCopyForAccessibility != 0, canAssemble != 0, canPrintFull != 0);
    });
}

#ifndef BRELVO_ENGINE_OMIT_ENCRYPT
int DPLEncrypt(int instanceId, const char16_t* ownerPassword, const char16_t* userPassword, int strength,
               int permissions)
{
    return Guard(instanceId, kEncryptionFailed, [&](Instance& instance) {
        // Checks run in a fixed order: strength, then permissions, then document. For example,
        // strength 5 with no document loaded gives kStrengthInvalid.
        if (strength < 0 || strength > 4)
            throw EngineError{kStrengthInvalid};
        if (!IsEncodablePermissions(permissions))
            throw EngineError{kPermissionsInvalid};
        RequireDocument(instance);
        // Only stored here; the encryption takes effect at DPLSaveToFile.
        instance.encryption = EncryptionSettings{Utf16ToUtf8(ownerPassword), Utf16ToUtf8(userPassword), strength,
                                                 permissions};
        return 1;
    });
}
#endif

int DPLSaveToFile(int instanceId, const char16_t* outputFileName)
{
    return Guard(instanceId, kEncryptionFailed, [&](Instance& instance) {
        RequireDocument(instance);
        SaveSettings settings;
        settings.information = instance.information;
        settings.minimumVersion = instance.minimumVersion;
        // Points into the instance and is used only during SaveDocument. A null pointer keeps the
        // document's own encryption.
        settings.encryption = instance.encryption ? &*instance.encryption : nullptr;
        // SaveDocument writes the information into the selected document itself, so a later save
        // starts from a document that already holds it.
        SaveDocument(*instance.document, Utf16ToUtf8(outputFileName), settings);
        return 1;
    });
}

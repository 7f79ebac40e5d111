// Feeds arbitrary bytes, as a file, through every entry point that reads or writes a document.
#include "BrelvoEngine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The folder is created once per process and reused by every input, with the mkdtemp pattern
// giving it a unique name.
std::string Folder()
{
    static const std::string folder = [] {
        // A memory-backed folder keeps the fsync of every save cheap.
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/brelvo-fuzz-XXXXXX";
        // Aborting here and after fopen reports a harness failure rather than a finding about the
        // input.
        if (!mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    return folder;
}

// Widens each byte to one UTF-16 unit, which is correct only for ASCII paths.
std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = Folder() + "/input.pdf";
    const std::string output = Folder() + "/output.pdf";
    FILE* file = std::fopen(input.c_str(), "wb");
    if (!file)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, file);
    std::fclose(file);

    const std::u16string in = Utf16(input);
    const std::u16string out = Utf16(output);
    const int id = DPLCreateLibrary();
    // Each input is analysed with an empty password and with "user", exercising both the analysis
    // and the open/close entry points.
    for (const char16_t* password : {u"", u"user"}) {
        const int analysis = DPLAnalyseFile(id, in.c_str(), password);
        // Items 0 through 13 cover every analysis item. Each result must be non-null and have a
        // non-negative length with a terminator at exactly that length, or the run aborts.
        for (int item = 0; item <= 13; ++item) {
            const char16_t* text = DPLGetAnalysisInfo(id, analysis, item);
            const int length = DPLStringResultLength(id);
            if (!text || length < 0 || text[length] != u'\0')
                std::abort();
        }
        DPLDeleteAnalysis(id, analysis);
        DPLDACloseFile(id, DPLDAOpenFile(id, in.c_str(), password));
    }
    if (DPLLoadFromFile(id, in.c_str(), u"user")) {
        const char16_t* values[] = {u"1.6",          u"Ann \u00c4uthor", u"T\u00eftle \U0001F512", u"Subject",
                                    u"k1; k2",       u"Creator",          u"Producer",               u"D:20180606153012+05'30'",
                                    u"D:2024"};
        // Each key gets an empty text when (size + key) is a multiple of 7. For example, with size
        // 5, key 2 gives 7, so an empty title is set.
        for (int key = 0; key <= 8; ++key)
            DPLSetInformation(id, key, (size + static_cast<std::size_t>(key)) % 7 ? values[key] : u"");
        const int permissions = DPLEncodePermissions(id, 1, 0, 1, 0, 1, 0, 1, 0);
        // The strength varies with the input size, from 0 to 4.
        DPLEncrypt(id, u"owner", u"p\u00e4ss", static_cast<int>(size % 5), permissions);
        DPLSaveToFile(id, out.c_str());
    }
    DPLReleaseLibrary(id);
    // The output is removed after each run, so every save creates a fresh file.
    unlink(output.c_str());
    return 0;
}

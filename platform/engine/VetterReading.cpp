#include "VetterReading.h"

#include <sys/stat.h>

#include <new>
#include <vector>

namespace brelvo {

WholeReading ReadWholeDocument(const FrozenBytes& bytes, const std::string& passwordUtf8) noexcept
{
    WholeReading reading;
    try {
        reading.document = ReadDocument(bytes, "input", passwordUtf8);
        QPDF& pdf = *reading.document;
        // A damaged part fails the entry point that reaches it just as it fails here, and no further;
        // only running out of memory on the way matters.
        auto step = [](const auto& work) {
            try {
                work();
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
            }
        };
        step([&] { reading.description = DescribeDocument(pdf); });
        std::vector<QPDFObjectHandle> objects;
        step([&] { objects = pdf.getAllObjects(); });
        for (QPDFObjectHandle& object : objects)
            step([&] { object.getTypeCode(); });  // resolves it, unpacking the object stream that holds it
    } catch (...) {
        reading.code = ClassifyCurrentException(kDamaged);
    }
    return reading;
}

WholeReading ReadWholeDocument(FileDescriptor file, const std::string& passwordUtf8) noexcept
{
    FrozenBytes bytes;
    try {
        struct stat status {};
        if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
            throw EngineError{kCannotRead};
        bytes.size = static_cast<std::uint64_t>(status.st_size);
        if (bytes.size <= kLargestSmallInput)
            bytes = ReadWhole(file.Get(), bytes.size);
        else
            bytes.file = std::make_shared<const FileDescriptor>(std::move(file));
    } catch (...) {
        WholeReading refused;
        refused.code = ClassifyCurrentException(kDamaged);
        return refused;
    }
    return ReadWholeDocument(bytes, passwordUtf8);
}

}  // namespace brelvo

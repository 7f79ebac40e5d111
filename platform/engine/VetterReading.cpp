#include "VetterReading.h"

#include "InputSnapshot.h"

#include <sys/stat.h>

#include <new>
#include <vector>

namespace brelvo {

WholeReading ReadWholeDocument(int descriptor, const std::string& passwordUtf8) noexcept
{
    WholeReading reading;
    try {
        struct stat status {};
        if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
            throw EngineError{kCannotRead};
        // Mapping the bytes is the first of the memory the budget covers.
        const FrozenBytes bytes = MapSealedFile(descriptor, static_cast<std::size_t>(status.st_size));
        if (!bytes.data)
            throw EngineError{kDamaged};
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

}  // namespace brelvo

#include "EngineInternal.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>

#include <cerrno>
#include <stdexcept>

namespace brelvo {

int InputErrorCode(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        return kNoSuchFile;
    default:
        return kCannotRead;
    }
}

int ClassifyCurrentException(int fallback) noexcept
{
    try {
        throw;
    } catch (const EngineError& e) {
        return e.code;
    } catch (const QPDFExc& e) {
        switch (e.getErrorCode()) {
        case qpdf_e_password:
            return kPasswordNeeded;
        case qpdf_e_damaged_pdf:
        case qpdf_e_pages:
        case qpdf_e_object:
        case qpdf_e_unsupported:
        case qpdf_e_json:
        case qpdf_e_linearization:
            return kDamaged;
        default:
            return fallback;
        }
    } catch (const QPDFSystemError& e) {
        return InputErrorCode(e.getErrno());
    } catch (const std::range_error&) {
        // libqpdf's word for numbers in a file beyond what it can use, such as an object numbered so
        // high that no number is left for an object the save adds.
        return kDamaged;
    } catch (...) {
        return fallback;
    }
}

}  // namespace brelvo

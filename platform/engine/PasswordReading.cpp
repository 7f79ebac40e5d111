/*
 * Reads a document from frozen bytes with a password, trying it as given, then in PDFDocEncoding
 * where QUtil can convert it, then in each repaired encoding QUtil suggests, with duplicates
 * dropped. Each attempt gets a new QPDF that discards its warnings and log output, and a new input
 * source from the factory.
 */
#include "EngineInternal.h"
#include "FrozenBytes.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brelvo {
namespace {

std::unique_ptr<QPDF> NewSilentQpdf()
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    auto logger = QPDFLogger::create();
    logger->setInfo(logger->discard());
    logger->setWarn(logger->discard());
    logger->setError(logger->discard());
    pdf->setLogger(logger);
    return pdf;
}

std::vector<std::string> PasswordCandidates(const std::string& utf8)
{
    std::vector<std::string> candidates{utf8};
    auto add = [&candidates](const std::string& candidate) {
        // A duplicate is skipped so the same bytes are never tried twice, and candidates are tried
        // in the order they first appear.
        if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
            candidates.push_back(candidate);
    };
    std::string pdfDoc;
    if (QUtil::utf8_to_pdf_doc(utf8, pdfDoc))
        add(pdfDoc);
    for (const std::string& repaired : QUtil::possible_repaired_encodings(utf8))
        add(repaired);
    return candidates;
}

// Tries the password in each encoding a writer may have used, each attempt on a source of its own.
std::unique_ptr<QPDF> ReadWithPassword(const std::function<std::shared_ptr<InputSource>()>& source,
                                       const std::string& passwordUtf8)
{
    for (const std::string& candidate : PasswordCandidates(passwordUtf8)) {
        auto pdf = NewSilentQpdf();
        try {
            pdf->processInputSource(source(), candidate.c_str());
            return pdf;
        } catch (const QPDFExc& e) {
            // Only a refused password moves on to the next candidate; any other failure, such as a
            // damaged file, propagates at once.
            if (e.getErrorCode() != qpdf_e_password)
                throw;
        }
    }
    // Every candidate was refused as a password.
    throw EngineError{kPasswordNeeded};
}

}  // namespace

std::unique_ptr<QPDF> ReadDocument(const FrozenBytes& bytes, const std::string& description,
                                   const std::string& passwordUtf8)
{
    return ReadWithPassword([&] { return SourceOver(bytes, description); }, passwordUtf8);
}

}  // namespace brelvo

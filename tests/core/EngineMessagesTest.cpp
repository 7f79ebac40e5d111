/*
 * Checks that GetEngineErrorMessage turns each listed engine error code into its exact text, and
 * that every other code gives an empty text. The listed codes come in blocks by hundreds: 101–104,
 * 201–202, 301–303, 401–415 and 501. The first test walks the whole table, and the second probes
 * codes next to the edges of those blocks.
 */
#include "SealkitProjApp.h"

#include <gtest/gtest.h>

TEST(EngineMessages, EveryCodeOfTheTableGivesItsText)
{
    // Each pair is a code and the exact text it must produce, word for word and with its full
    // stop.
    const std::pair<int, const char*> table[] = {
        {101, "The Strength parameter passed to the Encrypt function was invalid."},
        {102, "The Permissions parameter passed to the Encrypt function was invalid. Use the EncodePermissions "
              "function to construct a value for this parameter."},
        {103, "The Encrypt function was used on a document that was already encrypted."},
        {104, "The Encrypt function failed for an unknown reason."},
        {201, "The SetInformation function failed because the document is encrypted."},
        {202, "The Key parameter passed to the SetInformation function was out of range."},
        {301, "An invalid combination of barcode and option was sent to the DrawBarcode function."},
        {302, "Non-numeric characters were sent to DrawBarcode using EAN-13."},
        {303, "The EAN-13 barcode has an invalid checksum character."},
        {401, "Could not open input file"},
        {402, "Output file already exists and could not be deleted."},
        {403, "Could not open output file."},
        {404, "Invalid password."},
        {405, "Document is not encrypted."},
        {406, "Document is already encrypted."},
        {407, "Invalid encryption strength."},
        {408, "Invalid permissions."},
        {409, "Invalid file structure, file is damaged."},
        {410, "One of the input files is encrypted."},
        {411, "File not found."},
        {412, "Invalid page range list."},
        {413, "The file is too large to be read: it does not fit in memory, and no private copy of it could be "
              "written on disk (in the .cache folder of your home folder)."},
        {414, "Not enough memory was free to check the file now, as other work was using it. Trying again later "
              "may pass."},
        {415, "Checking the file needs more memory than this program can have now. Closing other documents or "
              "programs, or giving the program more memory, may let it open."},
        {501, "The specified FileHandle was invalid."},
    };
    // The code is streamed with each failure, so a mismatch names the entry that failed.
    for (const auto& [code, text] : table)
        EXPECT_EQ(theApp.GetEngineErrorMessage(code), QString::fromLatin1(text)) << "code " << code;
}

TEST(EngineMessages, CodesOutsideTheTableGiveTheEmptyText)
{
    // Probes zero, negatives, the neighbours just outside each block (100, 105, 200, 304, 400,
    // 416, 500, 502) and codes that negate a listed one or end in its digits (-404, 1404).
    for (int code : {0, -1, -404, 100, 105, 200, 304, 400, 416, 500, 502, 1404})
        EXPECT_TRUE(theApp.GetEngineErrorMessage(code).isEmpty()) << "code " << code;
}

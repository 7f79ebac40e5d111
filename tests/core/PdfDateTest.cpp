/*
 * Pins down two helpers. FormatPdfDate places the digit groups after an optional "D:" prefix into
 * a "YYYY-MM-DD HH:MM:SS" shape by position, leaving missing groups blank and dropping any zone or
 * trailing text. IsEncryptedAnalysisItem treats only the exact word None, in any letter case, as
 * not encrypted.
 */
#include "PDFFileDetails.h"

#include <gtest/gtest.h>

TEST(FormatPdfDate, TakesTheGroupsAsTheyStand)
{
    const std::pair<const char*, const char*> table[] = {
        {"D:20180606153012+05'30'", "2018-06-06 15:30:12"},
        {"D:20200202101010Z", "2020-02-02 10:10:10"},  // a recurring digit group stays in place
        {"D:2019070412", "2019-07-04 12::"},
        {"D:2018", "2018-- ::"},
        {"D:", "-- ::"},
        {"", "-- ::"},
        {"20180606153012", "2018-06-06 15:30:12"},
        {"D:20180606153012D:", "2018-06-06 15:30:12"},
    };
    for (const auto& [raw, expected] : table)
        EXPECT_EQ(FormatPdfDate(QString::fromLatin1(raw)), QString::fromLatin1(expected)) << "raw " << raw;
}

TEST(PDFFileDetails, OnlyNoneInAnyCaseMeansNotEncrypted)
{
    for (const char* item : {"None", "none", "NONE", "nOnE"})
        EXPECT_FALSE(IsEncryptedAnalysisItem(QString::fromLatin1(item))) << item;
    for (const char* item : {"", "AES 256-bit", "RC4 40-bit", "None ", "Non"})
        EXPECT_TRUE(IsEncryptedAnalysisItem(QString::fromLatin1(item))) << item;
}

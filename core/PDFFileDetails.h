#pragma once

#include <QString>

// What the engine's analysis says about one input file, with the password used for it and, for an
// encrypted file, its decrypted copy. A plain value: records are held and passed by copy.
struct PDFFileDetails {
    QString strFileName;
    QString strFileSize;
    QString strAuthor;
    QString strTitle;
    QString strSubject;
    QString strKeywords;
    QString strCreator;
    QString strProducer;
    QString strPdfVersion;
    QString strPageCount;
    QString strCreationDate;
    QString strModificationDate;
    QString strPassword;
    QString strDecryptedFilePath;
    int bEncrypted = 0;
};

// The engine's encryption item names "None" (in any letter case) for a file that is not
// encrypted; any other text, the empty one included, means encrypted.
bool IsEncryptedAnalysisItem(const QString& encryptionItem);

// The readable form of a raw PDF date: "D:20180606153012+05'30'" gives "2018-06-06 15:30:12".
// The characters are taken as they stand; short dates leave their groups empty.
QString FormatPdfDate(const QString& rawDate);

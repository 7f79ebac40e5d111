// Small PDF files made at test time, and the independent command-line tools (qpdf, pdfinfo, mutool) that
// check what the program wrote. Everything here runs synchronously and needs no event loop.
//
//   const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"), {.pages = 3});
//   PdfFixtures::Encrypt(plain, dir.filePath("locked.pdf"), PdfFixtures::Cipher::Aes256, "user", "owner");
//   const auto info = PdfFixtures::PdfInfoFields(PdfFixtures::PdfInfo(dir.filePath("locked.pdf"), "user"));
//   EXPECT_EQ(info.value("Pages"), "3");
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <ostream>

// Lets test failures show text instead of bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace PdfFixtures {

struct DocumentOptions {
    int pages = 1;
    // Document information entries by name without the slash ("Title", "Author", ...), written as
    // PDF text strings: PDFDocEncoding when every character fits it, else UTF-16BE.
    QMap<QByteArray, QString> info{};
    // Write every text string of info as UTF-16BE, even when PDFDocEncoding could hold it.
    bool utf16 = false;
    // Entries written byte for byte as literal strings, e.g. {"CreationDate", "D:20180606153012+05'30'"}.
    QMap<QByteArray, QByteArray> rawInfo{};
    // When not empty, the catalog gets a /Metadata stream holding this XMP packet.
    QByteArray xmp{};
    // Store the XMP packet flate-compressed.
    bool xmpCompressed = false;
    QByteArray version = "1.7";
};

// Writes a small valid PDF (one content stream per page) to path and returns path.
QString WritePdf(const QString& path, const DocumentOptions& options = {});

// Writes a PDF whose catalog carries an XMP packet of catalogPacketBytes bytes and whose first
// pagesWithXmp pages (of max(1, pagesWithXmp)) carry one of pagePacketBytes each: a small packet with
// the title "Padded", filled up with the padding XMP allows. The packets are stored uncompressed and
// written in chunks, so even huge ones never sit in memory; qpdf compresses them when it
// encrypts the file (Encrypt). Returns path, or an empty text when the file could not be written.
QString WritePdfWithPaddedXmp(const QString& path, qint64 catalogPacketBytes, int pagesWithXmp = 0,
                              qint64 pagePacketBytes = 0);

// An XMP packet carrying the given dc:title, dc:creator and xmp:CreatorTool in element form and
// pdf:Producer and xmp:ModifyDate in attribute form, as common writers mix them.
QByteArray SampleXmp(const QString& title, const QString& author, const QString& creatorTool,
                     const QString& producer, const QString& modifyDate);

enum class Cipher { Rc4_40, Rc4_128, Aes128, Aes256 };

// `qpdf --encrypt user owner <bits> ... -- in out`; an empty user password makes an owner-only file.
// extra is inserted before "--" (e.g. "--print=none"). Returns true when qpdf succeeded.
bool Encrypt(const QString& in, const QString& out, Cipher cipher, const QString& user, const QString& owner,
             const QStringList& extra = {});

struct ToolResult {
    int exitCode = -1;  // -1: the tool did not start or did not finish
    QString output;     // standard output followed by standard error
};

ToolResult RunTool(const QString& program, const QStringList& arguments);

// qpdf --show-encryption [--password=...] path
ToolResult ShowEncryption(const QString& path, const QString& password = {});
// qpdf --check [--password=...] path
ToolResult QpdfCheck(const QString& path, const QString& password = {});
// qpdf --requires-password path: exit 0 a password is needed, 2 not encrypted, 3 opens without one.
ToolResult RequiresPassword(const QString& path);
// pdfinfo [-upw user] [-opw owner] [extra...] path
ToolResult PdfInfo(const QString& path, const QString& userPassword = {}, const QString& ownerPassword = {},
                   const QStringList& extra = {});
// pdfinfo -upw with the password given as exact bytes (e.g. its PDFDocEncoding form), which
// pdfinfo passes to the document unchanged.
ToolResult PdfInfoWithPasswordBytes(const QString& path, const QByteArray& userPassword);
// mutool info [-p password] path: exit 0 when the document opens with that password.
ToolResult MutoolInfo(const QString& path, const QString& password = {});
// "Key: value" lines of a pdfinfo or --show-encryption run ("R = 6" lines too), keyed and trimmed.
QMap<QString, QString> Fields(const ToolResult& result);
inline QMap<QString, QString> PdfInfoFields(const ToolResult& result) { return Fields(result); }

// Names in folder other than . and .., hidden ones included (to spot stray temporary files).
QStringList FolderEntries(const QString& folder);

}  // namespace PdfFixtures

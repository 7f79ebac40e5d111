/*
 * Builds small PDF files byte by byte for tests and runs the external tools qpdf, pdfinfo and
 * mutool through QProcess. WritePdf assembles every object in memory, numbers them by their
 * position in a list, and then writes the header, the objects, a cross-reference table of byte
 * offsets and the trailer. WritePdfWithPaddedXmp writes straight to the file, so large padded
 * metadata never sits in memory. The tool wrappers all go through RunTool, which merges standard
 * output and standard error, and Fields turns that text into a key-to-value map.
 */
#include "PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>

namespace PdfFixtures {
namespace {

// Wraps the bytes in parentheses and backslash-escapes only the parentheses and the backslash, so
// "a(b" becomes "(a\(b)"; every other byte is copied as it is.
QByteArray Literal(const QByteArray& bytes)
{
    QByteArray out = "(";
    for (const char c : bytes) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

// Accepts code points below 0x80 and those from 0xA1 to 0xFF except 0xAD; 0x80 to 0xA0 and
// anything above 0xFF force UTF-16. For example "ü" (0xFC) passes, while "ā" (0x101) does not.
bool FitsPdfDoc(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80 && (c.unicode() < 0xA1 || c.unicode() > 0xFF || c.unicode() == 0xAD))
            return false;
    return true;
}

// Falls back to hex when utf16 is set or a character fails FitsPdfDoc: a FEFF byte-order mark,
// then four uppercase hex digits per UTF-16 unit, so "é" becomes <FEFF00E9>.
QByteArray TextString(const QString& text, bool utf16)
{
    if (!utf16 && FitsPdfDoc(text))
        return Literal(text.toLatin1());
    QByteArray hex = "<FEFF";
    for (const QChar c : text)
        hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex + ">";
}

// XML-escapes text before SampleXmp places it inside the packet.
QString Escaped(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace

// The catalog and the page tree take objects 1 and 2 with empty bodies and are filled in once the
// page numbers are known. The font is object 3, and each page then adds its content stream
// followed by its page object, so page 1 uses objects 4 and 5.
QString WritePdf(const QString& path, const DocumentOptions& options)
{
    QList<QByteArray> objects;  // object n is objects[n - 1]
    auto add = [&objects](const QByteArray& body) {
        objects.append(body);
        // The size after the append is the new object's 1-based number.
        return static_cast<int>(objects.size());
    };
    const int catalog = add({});
    const int pages = add({});
    const int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    QByteArray kids;
    for (int page = 1; page <= options.pages; ++page) {
        // The stream's /Length is the byte size of this exact content.
        const QByteArray content = "BT /F1 24 Tf 72 700 Td (Page " + QByteArray::number(page) + ") Tj ET";
        const int stream = add("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                               "\nendstream");
        const int pageObject = add("<< /Type /Page /Parent " + QByteArray::number(pages) +
                                   " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                                   QByteArray::number(font) + " 0 R >> >> /Contents " + QByteArray::number(stream) +
                                   " 0 R >>");
        kids += QByteArray::number(pageObject) + " 0 R ";
    }
    // With pages set to 0, this writes an empty /Kids array and /Count 0.
    objects[pages - 1] = "<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(options.pages) + " >>";
    QByteArray catalogBody = "<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R";
    if (!options.xmp.isEmpty()) {
        // qCompress prefixes the zlib stream with its length in four bytes.
        const QByteArray data = options.xmpCompressed ? qCompress(options.xmp).mid(4) : options.xmp;
        const QByteArray filter = options.xmpCompressed ? " /Filter /FlateDecode" : "";
        const int metadata = add("<< /Type /Metadata /Subtype /XML" + filter + " /Length " +
                                 QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream");
        catalogBody += " /Metadata " + QByteArray::number(metadata) + " 0 R";
    }
    objects[catalog - 1] = catalogBody + " >>";
    int info = 0;
    // An /Info dictionary is added only when at least one entry exists, and only then does the
    // trailer reference it.
    if (!options.info.isEmpty() || !options.rawInfo.isEmpty()) {
        QByteArray body = "<<";
        for (auto it = options.info.begin(); it != options.info.end(); ++it)
            body += " /" + it.key() + " " + TextString(it.value(), options.utf16);
        for (auto it = options.rawInfo.begin(); it != options.rawInfo.end(); ++it)
            body += " /" + it.key() + " " + Literal(it.value());
        info = add(body + " >>");
    }

    QByteArray file = "%PDF-" + options.version + "\n%\xE2\xE3\xCF\xD3\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Each offset is recorded before the object header is written, so the xref entry points at
        // "n 0 obj".
        offsets.append(file.size());
        file += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = file.size();
    // Entry 0 is the free-list head, which is why /Size and the xref count are one more than the
    // number of objects.
    file += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        file += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    file += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root " + QByteArray::number(catalog) +
            " 0 R";
    if (info)
        file += " /Info " + QByteArray::number(info) + " 0 R";
    file += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";

    QFile out(path);
    // Returns an empty string if the file cannot be opened or the write is short; callers check
    // isEmpty.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size())
        return {};
    return path;
}

QString WritePdfWithPaddedXmp(const QString& path, qint64 catalogPacketBytes, int pagesWithXmp,
                              qint64 pagePacketBytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    const QByteArray packet = SampleXmp("Padded", "Author", "Tool", "Producer", "2024-01-02T03:04:05Z");
    // The padding goes just before the closing xpacket instruction, so the packet stays whole: its
    // body, then spaces, then the end marker.
    const qsizetype end = packet.lastIndexOf("<?xpacket end");
    // Objects 1 and 2, the page tree and the catalog, come last, when their contents are known.
    constexpr int pagesObject = 1, catalogObject = 2;
    QList<qint64> offsets{0, 0};  // object n at offsets[n - 1]
    // written gathers success; after the first failed write, the later writes in the && chains are
    // skipped.
    bool written = out.write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") > 0;
    // Records this object's file offset and writes its header; a new number grows offsets by one
    // slot, and a reserved number reuses its slot.
    auto begin = [&](int number) {
        if (number > offsets.size())
            offsets.append(0);
        offsets[number - 1] = out.pos();
        written = written && out.write(QByteArray::number(number) + " 0 obj\n") > 0;
        return number;
    };
    // Number 0 means the next free number; 1 and 2 are passed explicitly for the reserved catalog
    // and page tree.
    auto object = [&](const QByteArray& body, int number = 0) {
        begin(number ? number : static_cast<int>(offsets.size()) + 1);
        written = written && out.write(body + "\nendobj\n") > 0;
    };
    auto metadata = [&](qint64 bytes) {
        const int number = begin(static_cast<int>(offsets.size()) + 1);
        // Padding is clamped at 0, so a requested size smaller than the packet writes the bare
        // packet, and /Length is still the number of bytes actually written.
        const qint64 padding = std::max<qint64>(0, bytes - packet.size());
        written = written && out.write("<< /Type /Metadata /Subtype /XML /Length " +
                                       QByteArray::number(packet.size() + padding) + " >>\nstream\n") > 0;
        written = written && out.write(packet.left(end)) > 0;
        // Each chunk is 10000 lines of 99 spaces plus a newline, 1,000,000 bytes; a padding of
        // 2,500,000 is written as two full chunks and then 500,000 bytes.
        const QByteArray chunk = (QByteArray(99, ' ') + '\n').repeated(10000);
        for (qint64 left = padding; left > 0 && written; left -= chunk.size())
            written = out.write(chunk.constData(), std::min<qint64>(left, chunk.size())) > 0;
        written = written && out.write(packet.mid(end) + "\nendstream\nendobj\n") > 0;
        return QByteArray::number(number);
    };
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // The font is written first, so its number is 3.
    const QByteArray font = QByteArray::number(offsets.size());
    const int pageCount = std::max(1, pagesWithXmp);
    QByteArray kids;
    for (int page = 1; page <= pageCount; ++page) {
        const QByteArray content = "BT /F1 24 Tf 72 700 Td (Page " + QByteArray::number(page) + ") Tj ET";
        object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
        const QByteArray stream = QByteArray::number(offsets.size());
        // A page's metadata object is written before the page object, so it takes the lower
        // number, and kids then reads the page's own number from offsets.
        const QByteArray xmp = page <= pagesWithXmp ? " /Metadata " + metadata(pagePacketBytes) + " 0 R" : "";
        object("<< /Type /Page /Parent 1 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + font +
               " 0 R >> >> /Contents " + stream + " 0 R" + xmp + " >>");
        kids += QByteArray::number(offsets.size()) + " 0 R ";
    }
    // The catalog's packet is written after all the pages; the catalog and then the page tree are
    // written last, into the slots reserved as 2 and 1.
    const QByteArray catalogXmp = catalogPacketBytes > 0 ? " /Metadata " + metadata(catalogPacketBytes) + " 0 R" : "";
    object("<< /Type /Catalog /Pages 1 0 R" + catalogXmp + " >>", catalogObject);
    object("<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(pageCount) + " >>",
           pagesObject);

    const qint64 xref = out.pos();
    QByteArray tail = "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qint64 offset : offsets)
        tail += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    tail += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 2 0 R >>\nstartxref\n" +
            QByteArray::number(xref) + "\n%%EOF\n";
    written = written && out.write(tail) == tail.size();
    // A failed flush also yields an empty result.
    return written && out.flush() ? path : QString();
}

QByteArray SampleXmp(const QString& title, const QString& author, const QString& creatorTool,
                     const QString& producer, const QString& modifyDate)
{
    // The five placeholders receive the XML-escaped arguments in %1..%5 order, and the finished
    // text is returned as UTF-8.
    return QString::fromUtf8(
               "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
               " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
               "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
               "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">%1</rdf:li></rdf:Alt></dc:title>\n"
               "   <dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>\n"
               "   <dc:format>application/pdf</dc:format>\n"
               "  </rdf:Description>\n"
               "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
               "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" pdf:Producer=\"%4\" xmp:ModifyDate=\"%5\">\n"
               "   <xmp:CreatorTool>%3</xmp:CreatorTool>\n"
               "  </rdf:Description>\n"
               " </rdf:RDF>\n"
               "</x:xmpmeta>\n"
               "<?xpacket end=\"w\"?>")
        .arg(Escaped(title), Escaped(author), Escaped(creatorTool), Escaped(producer), Escaped(modifyDate))
        .toUtf8();
}

bool Encrypt(const QString& in, const QString& out, Cipher cipher, const QString& user, const QString& owner,
             const QStringList& extra)
{
    // The cipher picks the key length; for 128 bits, --use-aes chooses between RC4 and AES. Extra
    // options go before "--", and only exit code 0 counts as success.
    QStringList arguments{"--allow-weak-crypto", "--encrypt", user, owner};
    switch (cipher) {
    case Cipher::Rc4_40: arguments << "40"; break;
    case Cipher::Rc4_128: arguments << "128" << "--use-aes=n"; break;
    case Cipher::Aes128: arguments << "128" << "--use-aes=y"; break;
    case Cipher::Aes256: arguments << "256"; break;
    }
    arguments << extra << "--" << in << out;
    return RunTool("qpdf", arguments).exitCode == 0;
}

ToolResult RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolResult result;
    // Waits up to 30 s for the tool to start and 60 s for it to finish; on a timeout the process
    // is killed, and the result keeps exit code -1 and empty output.
    if (!process.waitForStarted(30000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    // A crash also reports -1, but its output is kept.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

ToolResult ShowEncryption(const QString& path, const QString& password)
{
    QStringList arguments{"--show-encryption"};
    // An empty password adds no option at all, so an empty password cannot be passed explicitly.
    if (!password.isEmpty())
        arguments << "--password=" + password;
    return RunTool("qpdf", arguments << path);
}

ToolResult QpdfCheck(const QString& path, const QString& password)
{
    QStringList arguments{"--check"};
    if (!password.isEmpty())
        arguments << "--password=" + password;
    return RunTool("qpdf", arguments << path);
}

ToolResult PdfInfoWithPasswordBytes(const QString& path, const QByteArray& userPassword)
{
    QString escaped;
    // Each byte becomes a three-digit octal escape, so 0xE9 becomes \351; the shell's printf turns
    // these back into the raw bytes.
    for (const char c : userPassword)
        escaped += QStringLiteral("\\%1").arg(static_cast<unsigned char>(c), 3, 8, QLatin1Char('0'));
    // The escaped text and the path are passed as positional arguments $1 and $2 rather than
    // pasted into the script text.
    return RunTool("sh", {"-c", "exec pdfinfo -upw \"$(printf \"$1\")\" \"$2\"", "sh", escaped, path});
}

ToolResult RequiresPassword(const QString& path) { return RunTool("qpdf", {"--requires-password", path}); }

ToolResult PdfInfo(const QString& path, const QString& userPassword, const QString& ownerPassword,
                   const QStringList& extra)
{
    QStringList arguments;
    // The order is -upw, then -opw, then the extra options, with the path last.
    if (!userPassword.isEmpty())
        arguments << "-upw" << userPassword;
    if (!ownerPassword.isEmpty())
        arguments << "-opw" << ownerPassword;
    return RunTool("pdfinfo", arguments << extra << path);
}

ToolResult MutoolInfo(const QString& path, const QString& password)
{
    QStringList arguments{"info"};
    if (!password.isEmpty())
        arguments << "-p" << password;
    return RunTool("mutool", arguments << path);
}

QMap<QString, QString> Fields(const ToolResult& result)
{
    QMap<QString, QString> fields;
    for (const QString& line : result.output.split('\n')) {
        // " = " is tried first so lines such as "R = 6" split there; otherwise the line splits at
        // its first colon, and any later colons stay in the value.
        qsizetype split = line.indexOf(QLatin1String(" = "));
        qsizetype width = 3;
        if (split < 0) {
            split = line.indexOf(':');
            width = 1;
        }
        // split > 0 skips lines that have no separator or that start with one, and when a key
        // repeats, the first value is kept.
        if (split > 0 && !fields.contains(line.left(split).trimmed()))
            fields.insert(line.left(split).trimmed(), line.mid(split + width).trimmed());
    }
    return fields;
}

QStringList FolderEntries(const QString& folder)
{
    // Hidden and system entries are included; only . and .. are left out.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace PdfFixtures

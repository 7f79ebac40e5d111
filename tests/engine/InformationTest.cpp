/*
 * Checks that document information set through DPLSetInformation is what an outside reader reports
 * after saving, that an existing XMP packet is rewritten to match (or loses a property whose value
 * is emptied), and that bad keys, bad versions and calls without a document are refused with their
 * codes. XmpProperties flattens a packet into a multimap keyed "prefix:name", and XmpOf takes the
 * packet out of the fixture reader's metadata output. Each test loads a fixture PDF, sets keys,
 * saves, and compares what the readers show.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <QMultiMap>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

// Accented Latin, CJK and a four-byte UTF-8 character in the title, and an apostrophe, ampersand
// and angle brackets in the author, so that both text encoding and XML escaping are exercised.
const QString kTitle = QString::fromUtf8("Über Siegel — 标题 \xF0\x9F\x94\x92");
const QString kAuthor = QString::fromUtf8("Zoë O'Hara (Ed.) & <co>");

// Properties of every rdf:Description, element and attribute form alike, keyed "prefix:name" by
// namespace; fails the test when the packet is not well-formed XML.
QMultiMap<QString, QString> XmpProperties(const QString& packet)
{
    // Only these three namespaces are collected; properties in any other namespace are skipped.
    static const QMap<QString, QString> prefixOf{{"http://purl.org/dc/elements/1.1/", "dc"},
                                                 {"http://ns.adobe.com/pdf/1.3/", "pdf"},
                                                 {"http://ns.adobe.com/xap/1.0/", "xmp"}};
    QMultiMap<QString, QString> properties;
    QXmlStreamReader xml(packet);
    // propertyDepth is the depth of the property element being read, or 0 when none is open;
    // everything nested under it is folded into one value.
    int propertyDepth = 0;
    int depth = 0;
    QString property;
    QString text;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (xml.name() == QLatin1String("Description")) {
                for (const QXmlStreamAttribute& attribute : xml.attributes())
                    if (prefixOf.contains(attribute.namespaceUri().toString()))
                        properties.insert(prefixOf[attribute.namespaceUri().toString()] + ":" + attribute.name().toString(),
                                          attribute.value().toString());
            } else if (!propertyDepth && prefixOf.contains(xml.namespaceUri().toString())) {
                propertyDepth = depth;
                property = prefixOf[xml.namespaceUri().toString()] + ":" + xml.name().toString();
                text.clear();
            }
            break;
        case QXmlStreamReader::Characters:
            // Text of all nested items is trimmed and joined, so a dc:title wrapped in rdf:Alt and
            // rdf:li yields just the title text.
            if (propertyDepth)
                text += xml.text().trimmed();
            break;
        case QXmlStreamReader::EndElement:
            // Compares before decrementing, so the property ends only when its own element closes;
            // for example, a dc:creator opened at depth 3 ends at the third closing tag from the
            // top, not at its inner rdf:li.
            if (depth-- == propertyDepth) {
                properties.insert(property, text);
                propertyDepth = 0;
            }
            break;
        default:
            break;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString() << "\n" << packet.toStdString();
    return properties;
}

QString XmpOf(const QString& path, const QString& password)
{
    const QString output = PdfFixtures::PdfInfo(path, password, {}, {"-meta"}).output;
    const qsizetype start = output.indexOf("<?xpacket");
    // Keeps everything from the packet header on; without a header the result is empty, which the
    // oversized row relies on.
    return start < 0 ? QString() : output.mid(start);
}

TEST(Information, KeysSetAreWhatIndependentReadersShow)
{
    QTemporaryDir dir;
    const QString in = PdfFixtures::WritePdf(
        dir.filePath("in.pdf"),
        {.pages = 2, .info = {{"Subject", "old subject"}, {"Title", "old title"}}, .version = "1.4"});
    const QString out = dir.filePath("out.pdf");
    CPdfEngine engine;
    ASSERT_EQ(engine.DPLLoadFromFile(in, {}), 1);
    // An empty Subject is expected to remove the entry the input had, not leave an empty one.
    const QMap<int, QString> keys{{INFO_AUTHOR, kAuthor},
                                  {INFO_TITLE, kTitle},
                                  {INFO_SUBJECT, ""},
                                  {INFO_KEYWORDS, "seal; pdf"},
                                  {INFO_CREATOR, "Sealkit tests"},
                                  {INFO_PRODUCER, "Brelvo"},
                                  {INFO_CREATION_DATE, "D:20180606153012+05'30'"},
                                  {INFO_MODIFICATION_DATE, "D:20240102030405Z"}};
    for (auto it = keys.begin(); it != keys.end(); ++it)
        ASSERT_EQ(engine.DPLSetInformation(it.key(), it.value()), 1) << it.key();
    // Raises the version from the fixture's 1.4; it is read back as "PDF version".
    ASSERT_EQ(engine.DPLSetInformation(INFO_PDF_VERSION, "1.6"), 1);
    ASSERT_EQ(engine.DPLSaveToFile(out), 1) << engine.DPLLastErrorCode();

    // The -rawdates option is passed so the dates come back in the same D: form in which they were
    // set.
    const PdfFixtures::ToolResult info = PdfFixtures::PdfInfo(out, {}, {}, {"-rawdates"});
    ASSERT_EQ(info.exitCode, 0) << info.output.toStdString();
    const auto fields = PdfFixtures::PdfInfoFields(info);
    const QMap<QString, QString> expected{{"Author", kAuthor},
                                          {"Title", kTitle},
                                          {"Keywords", "seal; pdf"},
                                          {"Creator", "Sealkit tests"},
                                          {"Producer", "Brelvo"},
                                          {"CreationDate", "D:20180606153012+05'30'"},
                                          {"ModDate", "D:20240102030405Z"},
                                          {"PDF version", "1.6"},
                                          {"Pages", "2"}};
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(fields.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_FALSE(fields.contains("Subject")) << "an emptied entry is removed";
    EXPECT_EQ(PdfFixtures::QpdfCheck(out).exitCode, 0);
}

TEST(Information, XmpIsBroughtInLineWithTheNewValues)
{
    QTemporaryDir dir;
    const QByteArray oldXmp =
        PdfFixtures::SampleXmp("Old Title", "Old Author", "Old Tool", "Old Producer", "2001-01-01T00:00:00Z");
    const QString in = PdfFixtures::WritePdf(
        dir.filePath("in.pdf"), {.info = {{"Title", "Old Title"}, {"Author", "Old Author"}}, .xmp = oldXmp});
    // Ensures the sample packet parses into properties; otherwise the absence checks below would
    // pass without testing anything.
    ASSERT_FALSE(XmpProperties(QString::fromUtf8(oldXmp)).isEmpty());

    struct Row {
        const char* name;
        QMap<int, QString> keys;
        QMultiMap<QString, QString> expected;  // every listed property, and only these values for it
        QStringList absent;
    };
    const Row rows[] = {
        {"new values replace element and attribute forms",
         {{INFO_TITLE, kTitle},
          {INFO_AUTHOR, kAuthor},
          {INFO_CREATOR, "New Tool"},
          {INFO_PRODUCER, "New Producer"},
          {INFO_MODIFICATION_DATE, "D:20240102030405+01'00'"}},
         {{"dc:title", kTitle},
          {"dc:creator", kAuthor},
          {"xmp:CreatorTool", "New Tool"},
          {"pdf:Producer", "New Producer"},
          {"xmp:ModifyDate", "2024-01-02T03:04:05+01:00"},
          {"dc:format", "application/pdf"}},
         {}},
        {"emptied values remove their properties",
         {{INFO_TITLE, ""}, {INFO_PRODUCER, ""}},
         {{"dc:creator", "Old Author"}, {"xmp:CreatorTool", "Old Tool"}},
         {"dc:title", "pdf:Producer"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString out = dir.filePath(QString(row.name).replace(' ', '-') + ".pdf");
        CPdfEngine engine;
        ASSERT_EQ(engine.DPLLoadFromFile(in, {}), 1);
        for (auto it = row.keys.begin(); it != row.keys.end(); ++it)
            ASSERT_EQ(engine.DPLSetInformation(it.key(), it.value()), 1);
        // The output is encrypted, so both reads below pass the user password.
        ASSERT_EQ(engine.DPLEncrypt("owner", "user", 4, Encode(engine, kAllGranted)), 1);
        ASSERT_EQ(engine.DPLSaveToFile(out), 1) << engine.DPLLastErrorCode();

        const QMultiMap<QString, QString> properties = XmpProperties(XmpOf(out, "user"));
        for (const QString& property : row.expected.uniqueKeys())
            EXPECT_EQ(properties.values(property), row.expected.values(property)) << property.toStdString();
        for (const QString& property : row.absent)
            EXPECT_FALSE(properties.contains(property)) << property.toStdString();
        const auto fields = PdfFixtures::PdfInfoFields(PdfFixtures::PdfInfo(out, "user"));
        // The info Title follows the row: the new value if the row set one, which is an empty
        // string in the second row; otherwise the old title.
        EXPECT_EQ(fields.value("Title"), row.keys.value(INFO_TITLE, "Old Title"));
    }
}

TEST(Information, CompressedXmpIsRewrittenAndAnOversizedOneDropped)
{
    QTemporaryDir dir;
    const QByteArray packet = PdfFixtures::SampleXmp("Old Title", "A", "T", "P", "2001-01-01T00:00:00Z");
    QByteArray oversized = packet;
    // 17 << 20 spaces (17 MiB) go before the trailer, so the packet expands far beyond its
    // compressed size.
    oversized.insert(oversized.indexOf("<?xpacket end"), QByteArray(17 << 20, ' '));  // compresses to kilobytes
    struct Row {
        const char* name;
        QByteArray xmp;
        bool kept;
    };
    const Row rows[] = {{"compressed packet", packet, true}, {"packet beyond any real size", oversized, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // in.pdf is rewritten for each row, while the outputs get distinct names, out-1.pdf and
        // out-0.pdf, from the kept flag.
        const QString in = PdfFixtures::WritePdf(dir.filePath("in.pdf"), {.xmp = row.xmp, .xmpCompressed = true});
        const QString out = dir.filePath(QStringLiteral("out-%1.pdf").arg(row.kept));
        CPdfEngine engine;
        ASSERT_EQ(engine.DPLLoadFromFile(in, {}), 1);
        ASSERT_EQ(engine.DPLSetInformation(INFO_TITLE, "New Title"), 1);
        ASSERT_EQ(engine.DPLSaveToFile(out), 1) << engine.DPLLastErrorCode();
        const QString xmp = XmpOf(out, {});
        // The oversized packet must be dropped entirely, not kept or truncated.
        EXPECT_EQ(!xmp.isEmpty(), row.kept);
        if (row.kept) {
            EXPECT_EQ(XmpProperties(xmp).values("dc:title"), QStringList{"New Title"});
        }
    }
}

TEST(Information, RefusesKeysOutsideTheTableAndCallsWithoutADocument)
{
    QTemporaryDir dir;
    CPdfEngine engine;
    struct Row {
        const char* name;
        int key;
        QString text;
        int code;
    };
    // Runs before any load on this engine; the rows further down need the load below to have
    // succeeded, so that 202 comes from the key or text alone.
    EXPECT_EQ(engine.DPLSetInformation(INFO_TITLE, "t"), 0);
    EXPECT_EQ(engine.DPLLastErrorCode(), 104) << "no document loaded";
    EXPECT_EQ(engine.DPLSaveToFile(dir.filePath("out.pdf")), 0);
    EXPECT_EQ(engine.DPLLastErrorCode(), 104) << "no document loaded";
    ASSERT_EQ(engine.DPLLoadFromFile(PdfFixtures::WritePdf(dir.filePath("in.pdf")), {}), 1);
    // -1 and 9 lie outside the key table, and a version that is not major.minor is refused with
    // the same 202.
    const Row rows[] = {{"key below range", -1, "x", 202},
                        {"key above range", 9, "x", 202},
                        {"version that is not major.minor", INFO_PDF_VERSION, "seventeen", 202}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(engine.DPLSetInformation(row.key, row.text), 0);
        EXPECT_EQ(engine.DPLLastErrorCode(), row.code);
    }
}

}  // namespace

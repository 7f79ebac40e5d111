// The engine's internals that the entry points only reach indirectly: text conversion, dates,
// permissions, XMP rewriting and the way outputs are put in place.
#include "EngineInternal.h"
#include "PdfFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using brelvo::PdfDateToXmp;
using brelvo::RewriteXmp;
using brelvo::Utf16ToUtf8;
using brelvo::Utf8ToUtf16;

// Unpaired surrogates, wherever they stand, each become the replacement character, and the text
// around them is kept.
TEST(TextCodec, Utf16ToUtf8ReplacesUnpairedSurrogates)
{
    struct Row {
        const char* name;
        std::u16string in;
        std::string out;
    };
    // Adjacent string literals keep b and c out of the preceding hex escape, which would otherwise
    // take them as further hex digits.
    const Row rows[] = {
        {"empty", u"", ""},
        {"ascii", u"abc", "abc"},
        {"two and three byte forms", u"ä€", "\xC3\xA4\xE2\x82\xAC"},
        {"surrogate pair", u"\U0001F512", "\xF0\x9F\x94\x92"},
        {"lone high surrogate at end", std::u16string{u'a', char16_t(0xD83D)}, "a\xEF\xBF\xBD"},
        {"lone low surrogate", std::u16string{char16_t(0xDD12), u'b'}, "\xEF\xBF\xBD" "b"},
        {"high surrogate before a letter", std::u16string{char16_t(0xD83D), u'c'}, "\xEF\xBF\xBD" "c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Utf16ToUtf8(row.in), row.out);
    }
    // A null pointer converts to an empty string.
    EXPECT_EQ(Utf16ToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

// A truncated, overlong, surrogate-encoding or out-of-range sequence becomes one U+FFFD, while
// each invalid lead byte gets its own, and ASCII after a bad sequence is kept.
TEST(TextCodec, Utf8ToUtf16ReplacesEveryMalformedSequence)
{
    struct Row {
        const char* name;
        std::string in;
        std::u16string out;
    };
    const Row rows[] = {
        {"ascii", "abc", u"abc"},
        {"four byte form", "\xF0\x9F\x94\x92", u"\U0001F512"},
        {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"truncated sequence at end", "a\xE2\x82", u"a\uFFFD"},
        {"truncated sequence before ascii", "\xE2\x82z", u"\uFFFDz"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"invalid lead bytes", "\xFF\xFE", u"\uFFFD\uFFFD"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Utf8ToUtf16(row.in), row.out);
    }
}

// The offset's apostrophes become a colon, a trailing apostrophe after Z or a missing closing one
// is tolerated, and the D: prefix is optional. Missing trailing fields are dropped, except that an
// hour alone gains :00 minutes. Month 13, separators inside the digits, non-dates and empty input
// give an empty string.
TEST(Dates, PdfDatesBecomeXmpDates)
{
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"D:20180606153012+05'30'", "2018-06-06T15:30:12+05:30"},
        {"D:20180606153012+05'30", "2018-06-06T15:30:12+05:30"},
        {"D:20240102030405Z", "2024-01-02T03:04:05Z"},
        {"D:20240102030405Z'", "2024-01-02T03:04:05Z"},
        {"D:20240102030405-08'00'", "2024-01-02T03:04:05-08:00"},
        {"D:202401020304", "2024-01-02T03:04"},
        {"D:2024010203", "2024-01-02T03:00"},
        {"D:2024", "2024"},
        {"20240102", "2024-01-02"},
        {"D:20241302", ""},
        {"D:2024-01-02", ""},
        {"yesterday", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(PdfDateToXmp(row.in), row.out);
    }
}

// Worked values as /P bits: nothing granted gives -3904 = 0xFFFFF0C0, bits 7-8 and 13-32 only;
// print adds 0x4 (-3900); high-quality print alone adds 0x800 and the print bit 0x4 with it
// (-1852); copy and accessibility add 0x10 and 0x200 (-3376); everything adds 0xF3C (-4).
TEST(Permissions, EncodedValuesAndWhichValuesAreAccepted)
{
    struct Row {
        const char* name;
        bool flags[8];  // print, copy, change, annotate, forms, accessibility, assemble, print full
        int value;
    };
    const Row rows[] = {
        {"everything", {true, true, true, true, true, true, true, true}, -4},
        {"nothing", {}, -3904},
        {"low-resolution print", {true}, -3900},
        {"high-quality print alone also prints", {false, false, false, false, false, false, false, true}, -1852},
        {"copy and accessibility", {false, true, false, false, false, true}, -3376},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool* f = row.flags;
        const int value = brelvo::EncodePermissions(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
        EXPECT_EQ(value, row.value);
        EXPECT_TRUE(brelvo::IsEncodablePermissions(value));
    }
    // Refused: 0 lacks the required set bits, -1 and -2 set reserved low bits, -4 without 0x40
    // clears bit 7, -3904 without 0x1000 clears bit 13, and -3904 with 0x800 asks for high-quality
    // print without print.
    for (const int refused : {0, -1, -2, -4 & ~0x40, -3904 & ~0x1000, -3904 | 0x800})
        EXPECT_FALSE(brelvo::IsEncodablePermissions(refused)) << refused;
}

constexpr const char* kPacketHead =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
constexpr const char* kPacketTail = "</rdf:RDF></x:xmpmeta>";

// Wraps rdf:Description text in the xmpmeta and rdf:RDF elements a packet needs.
std::string Packet(const std::string& descriptions) { return kPacketHead + descriptions + kPacketTail; }

// Reads every token through; hasError then tells whether the rewritten packet is still well-formed
// XML.
bool WellFormed(const std::string& xml)
{
    QXmlStreamReader reader(QString::fromStdString(xml));
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

// Each row rewrites a packet in place; replacements are escaped, attribute-form properties become
// elements while other attributes stay, the namespace and not the dc prefix finds a property, an
// empty value removes it, dc:titles is not taken for dc:title, and dates take XMP form. Packets
// without rdf:RDF or with an unterminated property answer false.
TEST(Xmp, PropertiesAreReplacedInEveryFormAndBrokenPacketsRefused)
{
    struct Row {
        const char* name;
        std::string packet;
        std::map<int, std::string> changes;
        bool understood;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::string dc = " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    const Row rows[] = {
        {"element form",
         Packet("<rdf:Description rdf:about=\"\"" + dc +
                "><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></dc:title>"
                "<dc:format>application/pdf</dc:format></rdf:Description>"),
         {{2, "New & <improved>"}},
         true,
         {"New &amp; &lt;improved&gt;", "<dc:format>application/pdf</dc:format>"},
         {"Old"}},
        {"attribute form",
         Packet("<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" pdf:Producer='Old' "
                "pdf:Trapped=\"False\"/>"),
         {{6, "New"}},
         true,
         {"<pdf:Producer>New</pdf:Producer>", "pdf:Trapped=\"False\""},
         {"Old"}},
        {"unusual prefix",
         Packet("<rdf:Description rdf:about=\"\" xmlns:d=\"http://purl.org/dc/elements/1.1/\">"
                "<d:creator><rdf:Seq><rdf:li>Old</rdf:li></rdf:Seq></d:creator></rdf:Description>"),
         {{1, "New"}},
         true,
         {"<rdf:li>New</rdf:li>"},
         {"Old"}},
        {"self-closing property and a removal",
         Packet("<rdf:Description rdf:about=\"\"" + dc + "><dc:description/><dc:subject>Old</dc:subject>"
                "</rdf:Description>"),
         {{3, ""}, {4, ""}},
         true,
         {},
         {"dc:description", "dc:subject", "Old"}},
        {"similar names are left alone",
         Packet("<rdf:Description rdf:about=\"\"" + dc + "><dc:titles>Keep</dc:titles></rdf:Description>"),
         {{2, "New"}},
         true,
         {"<dc:titles>Keep</dc:titles>"},
         {}},
        {"dates converted", Packet("<rdf:Description rdf:about=\"\"/>"), {{7, "D:20180606153012+05'30'"}}, true,
         {"<xmp:CreateDate>2018-06-06T15:30:12+05:30</xmp:CreateDate>"}, {}},
        {"no rdf:RDF", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>", {{2, "New"}}, false, {}, {}},
        {"unterminated property",
         Packet("<rdf:Description rdf:about=\"\"" + dc + "><dc:title><rdf:Alt>"), {{2, "New"}}, false, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string packet = row.packet;
        // ASSERT ends this row when the answer differs, printing the packet as RewriteXmp left it.
        ASSERT_EQ(RewriteXmp(packet, row.changes), row.understood) << packet;
        if (!row.understood)
            continue;
        EXPECT_TRUE(WellFormed(packet)) << packet;
        for (const std::string& text : row.present)
            EXPECT_NE(packet.find(text), std::string::npos) << text << "\n" << packet;
        for (const std::string& text : row.absent)
            EXPECT_EQ(packet.find(text), std::string::npos) << text << "\n" << packet;
    }
}

// Answers "(unreadable)" when the file cannot be opened, a text no expected content equals.
std::string ReadFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("(unreadable)");
}

// chmod sets the mode exactly, whatever the umask; ASSERT here needs the void return.
void MakeFile(const std::string& path, const std::string& text, mode_t mode)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())), static_cast<qint64>(text.size()));
    file.close();
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Any existing entry at the output path, even a dangling link or a folder, is refused with
// kCannotReplace before the filler runs and keeps its inode and mode. A throwing filler leaves no
// file, and a success leaves a regular file reading new with mode 0640.
TEST(NewFile, BothKindsOfTemporaryFileKeepEveryGuarantee)
{
    enum class Before { Nothing, OurFile, ReadOnlyFile, LinkToOurFile, DanglingLink, Folder };
    struct Row {
        const char* name;
        Before before;
        bool fillFails;
        int code;  // 0: written
    };
    const Row rows[] = {
        {"a new file", Before::Nothing, false, 0},
        {"over a file of ours", Before::OurFile, false, brelvo::kCannotReplace},
        {"over a read-only file", Before::ReadOnlyFile, false, brelvo::kCannotReplace},
        {"over a link to our file", Before::LinkToOurFile, false, brelvo::kCannotReplace},
        {"over a link to nothing", Before::DanglingLink, false, brelvo::kCannotReplace},
        {"over a folder", Before::Folder, false, brelvo::kCannotReplace},
        {"failing in a new file", Before::Nothing, true, -1},
    };
    const std::pair<brelvo::TemporaryKind, const char*> kinds[] = {{brelvo::TemporaryKind::Unnamed, "unnamed"},
                                                                   {brelvo::TemporaryKind::Named, "named"}};
    for (const auto& [kind, kindName] : kinds) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", " + kindName + " temporary");
            QTemporaryDir dir;
            QDir(dir.path()).mkdir("out");
            const std::string folder = dir.filePath("out").toStdString();
            const std::string path = folder + "/out.pdf";
            // linked lies outside the output folder; its content must survive every row, showing
            // no write went through a link.
            const std::string linked = dir.filePath("linked.txt").toStdString();
            MakeFile(linked, "linked", 0600);
            switch (row.before) {
            case Before::Nothing: break;
            case Before::OurFile: MakeFile(path, "earlier", 0664); break;
            case Before::ReadOnlyFile: MakeFile(path, "earlier", 0444); break;
            case Before::LinkToOurFile: ASSERT_EQ(symlink(linked.c_str(), path.c_str()), 0); break;
            case Before::DanglingLink: ASSERT_EQ(symlink((folder + "/absent").c_str(), path.c_str()), 0); break;
            case Before::Folder: ASSERT_TRUE(QDir().mkdir(QString::fromStdString(path))); break;
            }
            struct stat before {};
            // lstat looks at a link itself, so a dangling link counts as an existing entry.
            const bool existed = lstat(path.c_str(), &before) == 0;

            // The umask is changed only around the write and restored right after it.
            const mode_t previous = umask(002);
            int code = 0;
            bool filled = false;
            try {
                brelvo::WriteNewFile(
                    path,
                    [&](FILE* file, const std::string&) {
                        filled = true;
                        std::fputs("ne", file);
                        std::fflush(file);
                        if (row.fillFails)
                            throw std::runtime_error("writer failed");
                        std::fputs("w", file);
                    },
                    0640, kind);
            } catch (const brelvo::EngineError& e) {
                code = e.code;
            } catch (const std::runtime_error&) {
                code = -1;
            }
            umask(previous);

            EXPECT_EQ(code, row.code);
            // out.pdf may be present only when it was there before or the write succeeded, so no
            // temporary is left over in any row.
            EXPECT_EQ(PdfFixtures::FolderEntries(QString::fromStdString(folder)),
                      existed || code == 0 ? QStringList{"out.pdf"} : QStringList());
            EXPECT_EQ(ReadFile(linked), "linked");
            struct stat after {};
            if (existed) {
                EXPECT_FALSE(filled) << "a taken name is refused before any work";
                ASSERT_EQ(lstat(path.c_str(), &after), 0);
                EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
                EXPECT_EQ(after.st_mode, before.st_mode);
            } else if (code == 0) {
                ASSERT_EQ(lstat(path.c_str(), &after), 0);
                EXPECT_TRUE(S_ISREG(after.st_mode));
                EXPECT_EQ(after.st_mode & 07777u, 0640u) << "the mode asked for, whatever the umask";
                EXPECT_EQ(ReadFile(path), "new");
            }
        }
    }
}

// The filler itself creates the output name while writing, so WriteNewFile must answer
// kCannotReplace, keep the other file's content and leave no temporary.
TEST(NewFile, ANameTakenWhileTheFileWasWrittenIsNotReplaced)
{
    const std::pair<brelvo::TemporaryKind, const char*> kinds[] = {{brelvo::TemporaryKind::Unnamed, "unnamed"},
                                                                   {brelvo::TemporaryKind::Named, "named"}};
    for (const auto& [kind, kindName] : kinds) {
        SCOPED_TRACE(kindName);
        QTemporaryDir dir;
        const std::string path = dir.filePath("out.pdf").toStdString();
        int code = 0;
        try {
            brelvo::WriteNewFile(
                path,
                [&](FILE* file, const std::string&) {
                    std::fputs("new", file);
                    MakeFile(path, "appeared", 0644);
                },
                brelvo::kPrivateFileMode, kind);
        } catch (const brelvo::EngineError& e) {
            code = e.code;
        }
        EXPECT_EQ(code, brelvo::kCannotReplace);
        EXPECT_EQ(ReadFile(path), "appeared");
        EXPECT_EQ(PdfFixtures::FolderEntries(dir.path()), QStringList{"out.pdf"});
    }
}

TEST(NewFile, AHeldFolderReceivesTheFileWhereverItsPathNowLeads)
{
    // The caller opened the folder, then someone renamed it and planted a link to a folder of
    // theirs in its place.
    QTemporaryDir dir;
    const QString chosen = dir.filePath("chosen");
    ASSERT_TRUE(QDir().mkdir(chosen));
    QDir().mkdir(dir.filePath("elsewhere"));
    // O_DIRECTORY makes the open fail unless chosen is a directory; the descriptor keeps naming it
    // after the rename.
    const int held = open(QFile::encodeName(chosen).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(rename(QFile::encodeName(chosen).constData(), QFile::encodeName(dir.filePath("moved")).constData()), 0);
    ASSERT_EQ(symlink(QFile::encodeName(dir.filePath("elsewhere")).constData(), QFile::encodeName(chosen).constData()),
              0);

    // On Linux /proc/self/fd/N leads to the held directory itself, so the file must land in moved
    // and not where chosen now points.
    brelvo::WriteNewFile("/proc/self/fd/" + std::to_string(held) + "/out.pdf",
                         [](FILE* file, const std::string&) { std::fputs("new", file); }, brelvo::kPrivateFileMode);
    close(held);
    EXPECT_EQ(ReadFile(dir.filePath("moved/out.pdf").toStdString()), "new");
    EXPECT_TRUE(PdfFixtures::FolderEntries(dir.filePath("elsewhere")).isEmpty());
}

}  // namespace

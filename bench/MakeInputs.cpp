// Writes uncompressed benchmark inputs: `bench_make_inputs <path> <pages>` writes one document whose
// pages carry a page of text each and, every tenth page, an image that does not compress.
// `bench_make_inputs --xref-bomb <path> <entries>` writes a small file whose compressed
// cross-reference stream lists that many entries; `bench_make_inputs --dense <path> <objects>` a
// tagged document of that many small objects packed in object streams; `bench_make_inputs --large
// <path> <bytes>` a valid document of exactly that many bytes, nearly all of them image samples.
#include "CraftedPdfs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string PageText(int page)
{
    std::string text = "BT /F1 10 Tf 12 TL 56 760 Td\n";
    for (int line = 0; line < 55; ++line)
        text += "(Page " + std::to_string(page) + ", line " + std::to_string(line) +
                ": the quick brown fox jumps over the lazy dog while the sealkit measures itself.) '\n";
    text += "ET\n";
    if (page % 10 == 0)
        text += "q 200 0 0 200 56 40 cm /Im1 Do Q\n";
    return text;
}

std::string Image(unsigned seed)
{
    std::string data(100 * 100 * 3, '\0');
    for (char& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return data;
}

// Pseudo-random samples (xorshift64*), so the images neither compress nor cost the writer memory.
class Noise {
public:
    void Fill(std::vector<unsigned char>& bytes)
    {
        for (std::size_t i = 0; i < bytes.size(); i += sizeof(m_state)) {
            m_state ^= m_state >> 12;
            m_state ^= m_state << 25;
            m_state ^= m_state >> 27;
            const std::uint64_t value = m_state * 0x2545F4914F6CDD1Dull;
            std::memcpy(bytes.data() + i, &value, std::min(sizeof(value), bytes.size() - i));
        }
    }

private:
    std::uint64_t m_state = 0x9E3779B97F4A7C15ull;
};

constexpr std::uint64_t kImageWidth = 4096;
constexpr std::uint64_t kFullImageRows = 4096;  // 16 MiB of samples
constexpr std::uint64_t kImagesPerPage = 8;

std::string ImageHead(std::uint64_t id, std::uint64_t rows)
{
    return std::to_string(id) + " 0 obj\n<< /Type /XObject /Subtype /Image /Width " + std::to_string(kImageWidth) +
           " /Height " + std::to_string(rows) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
           std::to_string(rows * kImageWidth) + " >>\nstream\n";
}

const std::string kImageTail = "\nendstream\nendobj\n";

std::size_t Digits(std::uint64_t value) { return std::to_string(value).size(); }

// Pages of grey images drawn side by side, written as they go: the pages first, then the images,
// the last of them cut to the rows that still fit and a comment making up the rest, so the file
// ends exactly at `bytes`.
bool WriteLargeDocument(const char* path, std::uint64_t bytes)
{
    const std::uint64_t images = std::max<std::uint64_t>(1, bytes / (kImageWidth * kFullImageRows));
    const std::uint64_t pages = (images + kImagesPerPage - 1) / kImagesPerPage;
    const std::uint64_t firstImage = 3 + 2 * pages;  // 1 catalog, 2 page tree, a page and its content each
    const std::uint64_t objects = firstImage - 1 + images;
    std::vector<std::uint64_t> offsets;
    std::uint64_t written = 0;
    FILE* out = std::fopen(path, "wb");
    auto put = [&](const void* data, std::size_t size) {
        written += size;
        return std::fwrite(data, 1, size, out) == size;
    };
    auto putObject = [&](std::uint64_t id, const std::string& body) {
        offsets.push_back(written);
        const std::string text = std::to_string(id) + " 0 obj\n" + body + "\nendobj\n";
        return put(text.data(), text.size());
    };
    const std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    bool ok = out && put(header.data(), header.size()) && putObject(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::uint64_t page = 0; page < pages; ++page)
        kids += std::to_string(3 + 2 * page) + " 0 R ";
    ok = ok && putObject(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (std::uint64_t page = 0; ok && page < pages; ++page) {
        std::string xobjects, content;
        for (std::uint64_t slot = 0; slot < kImagesPerPage && page * kImagesPerPage + slot < images; ++slot) {
            const std::string name = "/Im" + std::to_string(slot);
            xobjects += name + " " + std::to_string(firstImage + page * kImagesPerPage + slot) + " 0 R ";
            content += "q 250 0 0 180 " + std::to_string(50 + slot % 2 * 262) + " " +
                       std::to_string(30 + slot / 2 * 190) + " cm " + name + " Do Q\n";
        }
        const std::string contentId = std::to_string(4 + 2 * page);
        ok = putObject(3 + 2 * page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << " +
                                         xobjects + ">> >> /Contents " + contentId + " 0 R >>") &&
             putObject(4 + 2 * page,
                       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    }

    const std::string xrefHead = "xref\n0 " + std::to_string(objects + 1) + "\n";
    const std::string trailerHead = "trailer\n<< /Size " + std::to_string(objects + 1) + " /Root 1 0 R >>\nstartxref\n";
    const std::string trailerEnd = "\n%%EOF\n";
    const std::uint64_t tail = xrefHead.size() + 20 * (objects + 1) + trailerHead.size() + trailerEnd.size();
    // The cross-reference table starts at xref, whose digits the file's end includes.
    std::uint64_t xref = 0;
    for (std::size_t digits = 1; digits <= 20 && xref == 0; ++digits)
        if (bytes > tail + digits && Digits(bytes - tail - digits) == digits)
            xref = bytes - tail - digits;

    std::vector<unsigned char> samples(std::size_t{1} << 20);
    Noise noise;
    for (std::uint64_t image = 0; ok && image < images; ++image) {
        const std::uint64_t id = firstImage + image;
        std::uint64_t rows = kFullImageRows;
        if (image + 1 == images) {  // as many rows as fit before the cross-reference table
            const std::uint64_t room = xref > written + kImageTail.size() ? xref - written - kImageTail.size() : 0;
            rows = room / kImageWidth;
            while (rows > 0 && ImageHead(id, rows).size() + rows * kImageWidth > room)
                --rows;
            if (rows == 0) {
                std::fprintf(stderr, "%llu bytes are too few for a document of %llu images\n",
                             static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(images));
                ok = false;
                break;
            }
        }
        const std::string head = ImageHead(id, rows);
        offsets.push_back(written);
        ok = put(head.data(), head.size());
        for (std::uint64_t left = rows * kImageWidth; ok && left > 0;) {
            noise.Fill(samples);
            const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(left, samples.size()));
            ok = put(samples.data(), now);
            left -= now;
        }
        ok = ok && put(kImageTail.data(), kImageTail.size());
    }
    if (ok && written < xref) {
        std::string padding(static_cast<std::size_t>(xref - written), ' ');
        padding.front() = '%';
        padding.back() = '\n';
        ok = put(padding.data(), padding.size());
    }
    std::string end = xrefHead + "0000000000 65535 f \n";
    for (const std::uint64_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof(entry), "%010llu 00000 n \n", static_cast<unsigned long long>(offset));
        end += entry;
    }
    end += trailerHead + std::to_string(xref) + trailerEnd;
    ok = ok && written == xref && put(end.data(), end.size()) && written == bytes;
    return out && std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--xref-bomb") == 0)
        return CraftedPdfs::WriteXrefBomb(QString::fromLocal8Bit(argv[2]), std::atoll(argv[3])).isEmpty() ? 1 : 0;
    if (argc == 4 && std::strcmp(argv[1], "--dense") == 0)
        return CraftedPdfs::WriteDenseDocument(QString::fromLocal8Bit(argv[2]), std::atoll(argv[3])).isEmpty() ? 1 : 0;
    if (argc == 4 && std::strcmp(argv[1], "--large") == 0)
        return WriteLargeDocument(argv[2], std::strtoull(argv[3], nullptr, 10)) ? 0 : 1;
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s <path> <pages> | --xref-bomb <path> <entries> | --dense <path> <objects> | "
                     "--large <path> <bytes>\n",
                     argv[0]);
        return 2;
    }
    const int pages = std::atoi(argv[2]);
    std::vector<std::string> objects(3);  // 1 catalog, 2 pages, 3 font
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    std::string kids;
    for (int page = 1; page <= pages; ++page) {
        const std::string content = PageText(page);
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        const std::size_t contentId = objects.size();
        std::string xobject;
        if (page % 10 == 0) {
            const std::string image = Image(static_cast<unsigned>(page));
            objects.push_back("<< /Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceRGB "
                              "/BitsPerComponent 8 /Length " +
                              std::to_string(image.size()) + " >>\nstream\n" + image + "\nendstream");
            xobject = " /XObject << /Im1 " + std::to_string(objects.size()) + " 0 R >>";
        }
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >>" +
                          xobject + " >> /Contents " + std::to_string(contentId) + " 0 R >>");
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";

    std::string file = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = file.size();
    file += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof(entry), "%010zu 00000 n \n", offset);
        file += entry;
    }
    file += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0)
        return 1;
    return 0;
}

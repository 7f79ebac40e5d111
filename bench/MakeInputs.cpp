// Writes uncompressed benchmark inputs: `bench_make_inputs <path> <pages>` writes one document whose
// pages carry a page of text each and, every tenth page, an image that does not compress.
// `bench_make_inputs --xref-bomb <path> <entries>` writes a small file whose compressed
// cross-reference stream lists that many entries; `bench_make_inputs --dense <path> <objects>` a
// tagged document of that many small objects packed in object streams.
#include "CraftedPdfs.h"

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--xref-bomb") == 0)
        return CraftedPdfs::WriteXrefBomb(QString::fromLocal8Bit(argv[2]), std::atoll(argv[3])).isEmpty() ? 1 : 0;
    if (argc == 4 && std::strcmp(argv[1], "--dense") == 0)
        return CraftedPdfs::WriteDenseDocument(QString::fromLocal8Bit(argv[2]), std::atoll(argv[3])).isEmpty() ? 1 : 0;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <path> <pages> | --xref-bomb <path> <entries> | --dense <path> <objects>\n",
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

// Protects one document through the binding, as a process of its own that a test can kill part-way,
// or only opens one, so a test can measure what opening cost the process.
// Usage: engine_protect_child <input> <output>; exits 0 when the output was saved.
//        engine_protect_child --open <input>; prints the codes of its analysis and load, e.g.
//        "analyse 409 load 409" (0 for success), and exits 0.
#include "PdfEngine.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    CPdfEngine engine;
    if (std::strcmp(argv[1], "--open") == 0) {
        const QString input = QString::fromLocal8Bit(argv[2]);
        const int analysed = engine.DPLAnalyseFile(input, {}) > 0 ? 0 : engine.DPLLastErrorCode();
        const int loaded = engine.DPLLoadFromFile(input, {}) > 0 ? 0 : engine.DPLLastErrorCode();
        std::printf("analyse %d load %d\n", analysed, loaded);
        return 0;
    }
    const int permissions = engine.DPLEncodePermissions(1, 1, 1, 1, 1, 1, 1, 1);
    const bool saved = engine.DPLLoadFromFile(QString::fromLocal8Bit(argv[1]), {}) &&
                       engine.DPLEncrypt("owner", "user", 4, permissions) &&
                       engine.DPLSaveToFile(QString::fromLocal8Bit(argv[2]));
    return saved ? 0 : 1;
}

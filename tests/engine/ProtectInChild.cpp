// Protects one document through the binding, as a process of its own that a test can kill part-way.
// Usage: engine_protect_child <input> <output>; exits 0 when the output was saved.
#include "PdfEngine.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    CPdfEngine engine;
    const int permissions = engine.DPLEncodePermissions(1, 1, 1, 1, 1, 1, 1, 1);
    const bool saved = engine.DPLLoadFromFile(QString::fromLocal8Bit(argv[1]), {}) &&
                       engine.DPLEncrypt("owner", "user", 4, permissions) &&
                       engine.DPLSaveToFile(QString::fromLocal8Bit(argv[2]));
    return saved ? 0 : 1;
}

// Protects one document through the binding, as a process of its own that a test can kill part-way,
// or only opens one, so a test can measure what opening cost the process.
// Usage: engine_protect_child <input> <output>; exits 0 when the output was saved.
//        engine_protect_child --open <input>; prints the codes of its analysis and load, e.g.
//        "analyse 409 load 409" (0 for success), and exits 0.
//        engine_protect_child --open-as-before-linux-6.7 <input>; the same, with read-only shared
//        mappings refused for the process and every process it starts, as kernels before 6.7
//        refuse them for sealed memory files; exits 3 when the refusal cannot be set up.
//        engine_protect_child --open-at-once <input>...; loads every input at the same time, each in
//        a thread and an instance of its own, and prints "load <code>" for each, in their order.
//        engine_protect_child --open-each-line; opens the input named by each line of its standard
//        input as --open does, printing each answer as soon as it has it.
//        Before any of these: --library <path> loads that engine library instead of the one beside the
//        program; --hold <MiB> first takes and fills that much memory of its own, which it keeps.
#include "PdfEngine.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <latch>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// mmap with PROT_READ alone and MAP_SHARED fails with EPERM, for every file: what those kernels do
// to a sealed memory file whose descriptor is writable, as every memory file's is. Inherited by
// every process started after it.
bool RefuseReadOnlySharedMappings()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PROT_READ, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MAP_SHARED, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        return false;
    // The refusal is in force: a read-only shared mapping of this very program fails.
    const int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    void* mapped = self >= 0 ? mmap(nullptr, 4096, PROT_READ, MAP_SHARED, self, 0) : MAP_FAILED;
    const bool refused = mapped == MAP_FAILED && errno == EPERM;
    if (mapped != MAP_FAILED)
        munmap(mapped, 4096);
    if (self >= 0)
        close(self);
    return refused;
}

}  // namespace

void PrintOpening(CPdfEngine& engine, const QString& input)
{
    const int analysed = engine.DPLAnalyseFile(input, {}) > 0 ? 0 : engine.DPLLastErrorCode();
    const int loaded = engine.DPLLoadFromFile(input, {}) > 0 ? 0 : engine.DPLLastErrorCode();
    std::printf("analyse %d load %d\n", analysed, loaded);
    std::fflush(stdout);
}

const char* g_library = ENGINE_LIBRARY_FILE_NAME;
std::vector<char> g_held;

int LoadAtOnce(int count, char** inputs)
{
    std::vector<int> codes(static_cast<std::size_t>(count), -1);
    std::vector<std::thread> threads;
    std::latch ready(count);
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&codes, &ready, i, input = QString::fromLocal8Bit(inputs[i])] {
            CPdfEngine engine(g_library);
            ready.arrive_and_wait();
            codes[static_cast<std::size_t>(i)] = engine.DPLLoadFromFile(input, {}) > 0 ? 0 : engine.DPLLastErrorCode();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const int code : codes)
        std::printf("load %d\n", code);
    return 0;
}

int main(int argc, char** argv)
{
    while (argc >= 3 && (std::strcmp(argv[1], "--library") == 0 || std::strcmp(argv[1], "--hold") == 0)) {
        if (argv[1][2] == 'l') {
            g_library = argv[2];
        } else {
            g_held.assign(std::strtoull(argv[2], nullptr, 10) << 20, 1);
        }
        argc -= 2;
        argv += 2;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--open-at-once") == 0)
        return LoadAtOnce(argc - 2, argv + 2);
    if (argc == 2 && std::strcmp(argv[1], "--open-each-line") == 0) {
        CPdfEngine engine(g_library);
        std::string line;
        while (std::getline(std::cin, line))
            PrintOpening(engine, QString::fromLocal8Bit(line.c_str()));
        return 0;
    }
    if (argc != 3)
        return 2;
    const bool asBeforeLinux67 = std::strcmp(argv[1], "--open-as-before-linux-6.7") == 0;
    if (asBeforeLinux67 && !RefuseReadOnlySharedMappings())
        return 3;
    CPdfEngine engine(g_library);
    if (asBeforeLinux67 || std::strcmp(argv[1], "--open") == 0) {
        PrintOpening(engine, QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    const int permissions = engine.DPLEncodePermissions(1, 1, 1, 1, 1, 1, 1, 1);
    const bool saved = engine.DPLLoadFromFile(QString::fromLocal8Bit(argv[1]), {}) &&
                       engine.DPLEncrypt("owner", "user", 4, permissions) &&
                       engine.DPLSaveToFile(QString::fromLocal8Bit(argv[2]));
    return saved ? 0 : 1;
}

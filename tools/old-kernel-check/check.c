/* The first and only process of the old-kernel check's virtual machine. Through the engine's entry
 * points, as the program calls them, it analyses, loads, protects (AES-256, with a user password),
 * saves and decrypts the copy of three inputs: a small one; a large one while the user's home is on
 * an ext4 disk, where the engine keeps its working copy; and another large one while the soft file
 * size limit is below its size. It prints one line a step, then how many steps failed, and powers
 * the machine off. The copies stay on the disk for the runner to check. */
#define _GNU_SOURCE
#include "BrelvoEngine.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#define HOME "/home/check" /* uid 0's home in the machine's /etc/passwd, the disk's mount point */
#define HOME_DISK "/dev/nvme0n1"
#define USER_PASSWORD "check-user"

struct engine {
    __typeof__(DPLCreateLibrary)* create;
    __typeof__(DPLReleaseLibrary)* release;
    __typeof__(DPLLastErrorCode)* lastError;
    __typeof__(DPLAnalyseFile)* analyse;
    __typeof__(DPLLoadFromFile)* load;
    __typeof__(DPLEncodePermissions)* permissions;
    __typeof__(DPLEncrypt)* encrypt;
    __typeof__(DPLSaveToFile)* save;
    __typeof__(DPLDecryptFile)* decrypt;
};

static int failures;

static int step(int ok, const char* format, ...)
{
    va_list details;
    va_start(details, format);
    printf("old-kernel-check: ");
    vprintf(format, details);
    va_end(details);
    printf("\n");
    failures += !ok;
    return ok;
}

/* "ok", or "FAILED (...)" with what errno says. */
static const char* outcome(int ok)
{
    static char failed[128];
    if (ok)
        return "ok";
    snprintf(failed, sizeof failed, "FAILED (%s)", strerror(errno));
    return failed;
}

static const char16_t* utf16(const char* ascii, char16_t* out, size_t capacity)
{
    size_t n = 0;
    for (; ascii[n] && n + 1 < capacity; n++)
        out[n] = (unsigned char)ascii[n];
    out[n] = 0;
    return out;
}

static int engine_step(const struct engine* e, int id, const char* name, const char* what, int result)
{
    if (result > 0)
        return step(1, "%s %s: ok", name, what);
    return step(0, "%s %s: FAILED (returned %d, error %d)", name, what, result, e->lastError(id));
}

/* Lowers the soft limit on the size of files this process writes, keeping the hard one; the
 * engine must then read a larger input without writing it to a file. SIGXFSZ is ignored, so a
 * write past the limit fails with EFBIG in every process here, the engine's helpers too, rather
 * than ending one. */
static int lower_file_size_limit(const char* name, struct rlimit* before)
{
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered;
    int ok = getrlimit(RLIMIT_FSIZE, before) == 0;
    lowered = *before;
    lowered.rlim_cur = 1 << 20;
    ok = ok && setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    return step(ok, "%s soft file size limit lowered to 1 MiB: %s", name, outcome(ok));
}

static int restore_file_size_limit(const char* name, const struct rlimit* before)
{
    int ok = setrlimit(RLIMIT_FSIZE, before) == 0;
    return step(ok, "%s soft file size limit restored: %s", name, outcome(ok));
}

/* Whether a descriptor or a mapping of this process leads into the folder. */
static int holds_file_in(const char* folder)
{
    size_t length = strlen(folder);
    char target[PATH_MAX];
    DIR* descriptors = opendir("/proc/self/fd");
    struct dirent* entry;
    int found = 0;
    while (descriptors && !found && (entry = readdir(descriptors))) {
        ssize_t n = readlinkat(dirfd(descriptors), entry->d_name, target, sizeof target);
        found = n > (ssize_t)length && !strncmp(target, folder, length) && target[length] == '/';
    }
    if (descriptors)
        closedir(descriptors);
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[PATH_MAX + 128];
    while (maps && !found && fgets(line, sizeof line, maps)) {
        const char* path = strchr(line, '/');
        found = path && !strncmp(path, folder, length) && path[length] == '/';
    }
    if (maps)
        fclose(maps);
    return found;
}

static int working_copy_on_disk(const char* name)
{
    struct stat cache;
    if (stat(HOME "/.cache", &cache) != 0)
        return step(0, "%s working copy in " HOME "/.cache: %s", name, outcome(0));
    if (!S_ISDIR(cache.st_mode) || (cache.st_mode & 07777) != 0700 || cache.st_uid != 0)
        return step(0, "%s working copy in " HOME "/.cache: FAILED (not a folder of mode 0700 and uid 0: mode %o, uid %u)",
                    name, (unsigned)cache.st_mode, (unsigned)cache.st_uid);
    if (!holds_file_in(HOME "/.cache"))
        return step(0, "%s working copy in " HOME "/.cache: FAILED (the process holds no file there)", name);
    return step(1, "%s working copy in " HOME "/.cache: ok", name);
}

enum { ON_DISK = 1, UNDER_LIMIT = 2 };

static void protect(const struct engine* e, const char* name, int how)
{
    char path[256];
    char16_t input[256], copy[256], plain[256], none[1] = {0}, owner[32], user[32];
    snprintf(path, sizeof path, "/data/%s.pdf", name);
    utf16(path, input, 256);
    snprintf(path, sizeof path, HOME "/%s-protected.pdf", name);
    utf16(path, copy, 256);
    snprintf(path, sizeof path, HOME "/%s-decrypted.pdf", name);
    utf16(path, plain, 256);
    utf16("check-owner", owner, 32);
    utf16(USER_PASSWORD, user, 32);

    int id = e->create();
    if (id <= 0) {
        step(0, "%s create an instance: FAILED (returned %d)", name, id);
        return;
    }
    struct rlimit before;
    int lowered = (how & UNDER_LIMIT) && lower_file_size_limit(name, &before);
    int ok = !(how & UNDER_LIMIT) || lowered;
    ok = ok && engine_step(e, id, name, "analyse", e->analyse(id, input, none));
    ok = ok && engine_step(e, id, name, "load", e->load(id, input, none));
    if (lowered)
        ok = restore_file_size_limit(name, &before) && ok;
    if (ok && (how & ON_DISK))
        ok = working_copy_on_disk(name);
    int printOnly = e->permissions(id, 1, 0, 0, 0, 0, 0, 0, 1);
    ok = ok && engine_step(e, id, name, "encrypt", e->encrypt(id, owner, user, 4, printOnly));
    ok = ok && engine_step(e, id, name, "save", e->save(id, copy));
    ok = ok && engine_step(e, id, name, "decrypt", e->decrypt(id, copy, plain, user));
    e->release(id);
}

static int open_engine(struct engine* e)
{
    void* library = dlopen("/engine/BrelvoEngine.so", RTLD_NOW);
    if (!library)
        return step(0, "load the engine: FAILED (%s)", dlerror());
#define BIND(member, name)                                                                       \
    if (!(e->member = (__typeof__(e->member))dlsym(library, #name)))                             \
        return step(0, "load the engine: FAILED (no %s)", #name);
    BIND(create, DPLCreateLibrary)
    BIND(release, DPLReleaseLibrary)
    BIND(lastError, DPLLastErrorCode)
    BIND(analyse, DPLAnalyseFile)
    BIND(load, DPLLoadFromFile)
    BIND(permissions, DPLEncodePermissions)
    BIND(encrypt, DPLEncrypt)
    BIND(save, DPLSaveToFile)
    BIND(decrypt, DPLDecryptFile)
#undef BIND
    return 1;
}

/* The NVMe driver probes the disk after this process may have started; its device appears once the
 * disk is ready. */
static int mount_home(void)
{
    for (int wait = 0; wait < 3000 && access(HOME_DISK, F_OK) != 0; wait++)
        usleep(10000);
    int mounted = mount(HOME_DISK, HOME, "ext4", 0, NULL) == 0;
    return step(mounted, "mount " HOME_DISK " (ext4) on " HOME ": %s", outcome(mounted));
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    mount("proc", "/proc", "proc", 0, NULL);
    mount("devtmpfs", "/dev", "devtmpfs", 0, NULL);
    mount("tmpfs", "/tmp", "tmpfs", 0, NULL);
    struct utsname kernel;
    uname(&kernel);
    printf("old-kernel-check: kernel %s\n", kernel.release);

    struct engine engine;
    mount_home();
    if (open_engine(&engine)) {
        protect(&engine, "small", 0);
        protect(&engine, "large", ON_DISK);
        protect(&engine, "limited", UNDER_LIMIT);
    }
    printf("old-kernel-check: %d failed\n", failures);
    sync();
    umount(HOME);
    reboot(RB_POWER_OFF);
    return 0;
}

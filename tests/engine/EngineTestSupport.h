// Shared by the engine's test programs: permission flags, a protection run through the binding,
// and what qpdf writes for a requested permissions value.
#pragma once

#include "PdfEngine.h"
#include "PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

struct PermissionFlags {
    int print = 0, copy = 0, change = 0, annotate = 0, fillForms = 0, accessibility = 0, assemble = 0,
        printFull = 0;
};

// Writes the bytes as the whole file.
inline void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The file's bytes; empty when it cannot be read.
inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline constexpr PermissionFlags kAllGranted{1, 1, 1, 1, 1, 1, 1, 1};
inline constexpr PermissionFlags kNoneGranted{};

inline int Encode(CPdfEngine& engine, const PermissionFlags& f)
{
    return engine.DPLEncodePermissions(f.print, f.copy, f.change, f.annotate, f.fillForms, f.accessibility,
                                       f.assemble, f.printFull);
}

// Load, encrypt, save: empty on success, else the failing step and the engine's code.
inline QString Protect(CPdfEngine& engine, const QString& in, const QString& out, const QString& owner,
                       const QString& user, int strength, int permissions, const QString& inputPassword = {})
{
    if (!engine.DPLLoadFromFile(in, inputPassword))
        return QStringLiteral("load failed: %1").arg(engine.DPLLastErrorCode());
    if (!engine.DPLEncrypt(owner, user, strength, permissions))
        return QStringLiteral("encrypt failed: %1").arg(engine.DPLLastErrorCode());
    if (!engine.DPLSaveToFile(out))
        return QStringLiteral("save failed: %1").arg(engine.DPLLastErrorCode());
    return {};
}

// The /P qpdf writes for a requested value: revision 2 knows only bits 3-6 and writes every other
// bit set; revisions 4 to 6 always grant bit 10 (accessibility), which qpdf forces on for them.
inline int WrittenPermissions(int strength, int requested)
{
    const auto p = static_cast<std::uint32_t>(requested);
    if (strength == 0)
        return static_cast<int>(0xFFFFFFC0u | (p & 0x3Cu));
    if (strength >= 2)
        return static_cast<int>(p | 0x200u);
    return requested;
}

inline constexpr const char* kRevisionOf[] = {"2", "3", "4", "5", "6"};
inline constexpr const char* kDescriptionOf[] = {"RC4 40-bit", "RC4 128-bit", "AES 128-bit", "AES 256-bit",
                                                 "AES 256-bit"};
inline constexpr const char* kPdfInfoAlgorithmOf[] = {"RC4", "RC4", "AES", "AES-256", "AES-256"};

// Saves the loaded document while the process may write only 4 KB to a file, so the write fails
// part-way (the limit binds root too). Answers the save's result and the engine's code.
inline std::pair<int, int> SaveUnderTinyFileSizeLimit(CPdfEngine& engine, const QString& output)
{
    rlimit original{};
    if (getrlimit(RLIMIT_FSIZE, &original) != 0)
        return {-1, -1};
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    small.rlim_cur = 4096;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
        std::signal(SIGXFSZ, previousHandler);
        return {-1, -1};
    }
    const int saved = engine.DPLSaveToFile(output);
    const int code = engine.DPLLastErrorCode();
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, previousHandler);
    return {saved, code};
}

// A process's or thread's name and the fields of its stat file after it (state, parent, ...); an
// empty name when there is no such process.
struct ProcessStat {
    QByteArray name;
    QList<QByteArray> fields;
};

inline ProcessStat StatOf(const QString& statFile)
{
    QFile stat(statFile);
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    const qsizetype nameStart = line.indexOf('(') + 1;
    const qsizetype nameEnd = line.lastIndexOf(')');
    return {line.mid(nameStart, nameEnd - nameStart), line.mid(nameEnd + 2).split(' ')};
}

// Running processes that the parent started from the vetter helper (the kernel cuts names to 15
// characters).
inline QList<pid_t> Vetters(pid_t parent = getpid())
{
    QList<pid_t> vetters;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isProcess = false;
        const pid_t pid = entry.toInt(&isProcess);
        const ProcessStat stat = isProcess ? StatOf(QStringLiteral("/proc/%1/stat").arg(pid)) : ProcessStat{};
        if (stat.name.startsWith("BrelvoEngineVe") && stat.fields.size() > 1 && stat.fields[0] != "Z" &&
            stat.fields[1].toInt() == parent)
            vetters.append(pid);
    }
    return vetters;
}

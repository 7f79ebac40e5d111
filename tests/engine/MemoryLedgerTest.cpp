// Work that runs at once shares the memory the process may use: copies kept in memory and the budgets
// of running vetters are counted together, and what would not fit waits, or is told that memory is
// busy. A vetter the kernel kills for want of memory is no fault of its input's either.
#include "EngineInternal.h"
#include "InputSnapshot.h"
#include "MemoryLedger.h"
#include "SnapshotFolder.h"
#include "UniqueInputs.h"
#include "UsableMemory.h"
#include "VetterPool.h"
#include "VettingBudget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The code ClaimMemory answers, 0 when it claimed; the claim goes to `made`.
int Claim(std::uint64_t bytes, std::uint64_t alsoFree, Clock::time_point deadline, brelvo::MemoryClaim& made)
{
    try {
        made = brelvo::ClaimMemory(bytes, alsoFree, deadline);
        return 0;
    } catch (const brelvo::EngineError& e) {
        return e.code;
    }
}

TEST(MemoryLedger, WhatFitsStartsWhatDoesNotWaitsAndWhatNeverCouldIsTooLarge)
{
    brelvo::g_usableMemoryForTests = 100 * kMiB;
    enum class Then { Starts, WaitsThenStartsOnceGivenBack, Busy, TooLarge };
    struct Row {
        const char* name;
        std::vector<std::uint64_t> held;  // MiB claimed already, by other work
        std::uint64_t bytes, alsoFree;    // MiB
        Then then;
    };
    const Row rows[] = {
        {"fits beside what is held", {60}, 30, 0, Then::Starts},
        {"fills the memory exactly", {30, 30}, 40, 0, Then::Starts},
        {"its vetting, claimed later, fits too", {60}, 20, 20, Then::Starts},
        {"needs memory held: waits for it", {60}, 50, 0, Then::WaitsThenStartsOnceGivenBack},
        {"its vetting would not fit: waits, holding nothing meanwhile", {60}, 20, 30,
         Then::WaitsThenStartsOnceGivenBack},
        {"needs memory held past its deadline: busy", {60}, 50, 0, Then::Busy},
        {"would not fit alone, with its vetting: too large at once", {}, 80, 30, Then::TooLarge},
        {"would not fit alone, while memory is held: too large, not busy", {60}, 101, 0, Then::TooLarge},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(brelvo::ClaimedBytesForTests(), 0u);
        std::vector<brelvo::MemoryClaim> held;
        std::uint64_t heldBytes = 0;
        for (const std::uint64_t mib : row.held) {
            held.push_back(brelvo::ClaimMemory(mib * kMiB, 0, Clock::now()));
            heldBytes += mib * kMiB;
        }
        brelvo::MemoryClaim claim;
        switch (row.then) {
        case Then::Starts:
            // A deadline already past: it may not wait at all.
            EXPECT_EQ(Claim(row.bytes * kMiB, row.alsoFree * kMiB, Clock::now(), claim), 0);
            EXPECT_EQ(brelvo::ClaimedBytesForTests(), heldBytes + row.bytes * kMiB);
            break;
        case Then::WaitsThenStartsOnceGivenBack: {
            int code = -1;
            std::atomic<bool> returned{false};
            std::thread waiting([&] {
                code = Claim(row.bytes * kMiB, row.alsoFree * kMiB, Clock::time_point::max(), claim);
                returned = true;
            });
            while (brelvo::WaitingClaimsForTests() == 0 && !returned)
                std::this_thread::yield();
            EXPECT_FALSE(returned) << "it did not wait";
            EXPECT_EQ(brelvo::ClaimedBytesForTests(), heldBytes) << "it took memory before it fitted";
            held.clear();
            waiting.join();
            EXPECT_EQ(code, 0);
            EXPECT_EQ(brelvo::ClaimedBytesForTests(), row.bytes * kMiB);
            break;
        }
        case Then::Busy:
            EXPECT_EQ(Claim(row.bytes * kMiB, row.alsoFree * kMiB, Clock::now() + std::chrono::milliseconds(20), claim),
                      brelvo::kMemoryBusy);
            EXPECT_EQ(brelvo::ClaimedBytesForTests(), heldBytes);
            break;
        case Then::TooLarge:
            // However long it might wait.
            EXPECT_EQ(Claim(row.bytes * kMiB, row.alsoFree * kMiB, Clock::time_point::max(), claim),
                      brelvo::kTooLargeForMemory);
            break;
        }
        claim = {};
        held.clear();
        EXPECT_EQ(brelvo::ClaimedBytesForTests(), 0u) << "a claim was not given back";
    }
    brelvo::g_usableMemoryForTests = 0;
}

TEST(MemoryLedger, AnInputClaimsItsCopyForItsLifeAndItsVettingWhileItLasts)
{
    QTemporaryDir dir;
    QTemporaryDir disk(QCoreApplication::applicationDirPath() + "/ledger-test-XXXXXX");
    const QString notAFolder = dir.filePath("not-a-folder");
    QFile(notAFolder).open(QIODevice::WriteOnly);
    struct Row {
        const char* input;
        qint64 size;
        QString snapshotFolder;
        bool inMemory;  // its copy, claimed for as long as the snapshot lives; and the vetter's copy
        bool sealed;    // a copy for the vetter, claimed while its vetting lasts with the vetter's budget
    };
    const Row rows[] = {
        {"small: the caller's copy; the vetter's budget with its copy, the sealed copy", 100'000, disk.path(), true, true},
        {"large, kept in memory: the caller's copy; the vetter's budget with its copy", 3 * kMiB, notAFolder, true,
         false},
        {"large, on disk: the vetter's budget alone", 3 * kMiB, disk.path(), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        brelvo::g_snapshotFolderForTests = QFile::encodeName(row.snapshotFolder).toStdString();
        const QString input = dir.filePath("input.pdf");
        {
            QFile file(input);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(UniquePdf(row.size));
        }
        const auto size = static_cast<std::uint64_t>(QFileInfo(input).size());
        const std::uint64_t copy = row.inMemory ? size : 0;
        const std::uint64_t vetting = brelvo::BudgetFor(size, copy).memoryBytes + (row.sealed ? size : 0);
        {
            const brelvo::InputSnapshot snapshot = brelvo::InputSnapshot::Take(QFile::encodeName(input).toStdString());
            EXPECT_EQ(brelvo::ClaimedBytesForTests(), copy);
            {
                const brelvo::VetterInput forVetter = snapshot.ForVetter();
                EXPECT_EQ(brelvo::ClaimedBytesForTests(), copy + vetting);
            }
            EXPECT_EQ(brelvo::ClaimedBytesForTests(), copy);
        }
        EXPECT_EQ(brelvo::ClaimedBytesForTests(), 0u);
    }
    brelvo::g_snapshotFolderForTests.clear();
}

TEST(MemoryLedger, AVetterKilledFromOutsideIsBusyMemoryAndOneThatCrashesADamagedInput)
{
    // Kept in memory and carried to the vetter after its request, so the vetter is still waiting for
    // the bytes when it is ended: it cannot have answered.
    QTemporaryDir dir;
    const QString notAFolder = dir.filePath("not-a-folder");
    QFile(notAFolder).open(QIODevice::WriteOnly);
    brelvo::g_snapshotFolderForTests = QFile::encodeName(notAFolder).toStdString();
    struct Row {
        const char* ending;
        int signal;
        int code;
    };
    const Row rows[] = {
        {"killed, as the OOM killer does", SIGKILL, brelvo::kMemoryBusy},
        {"a crash", SIGSEGV, brelvo::kDamaged},
        {"an abort", SIGABRT, brelvo::kDamaged},
        {"ended by its confinement", SIGSYS, brelvo::kDamaged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ending);
        const QString input = dir.filePath(QStringLiteral("%1.pdf").arg(row.signal));
        {
            QFile file(input);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(UniquePdf(2 * kMiB));
        }
        brelvo::g_afterRequestTakenForTests = [&](pid_t vetter) {
            kill(vetter, row.signal);
            siginfo_t ended{};
            waitid(P_PID, static_cast<id_t>(vetter), &ended, WEXITED | WNOWAIT);  // left for the library
        };
        int code = 0;
        try {
            brelvo::OpenDocument(QFile::encodeName(input).toStdString(), "");
        } catch (const brelvo::EngineError& e) {
            code = e.code;
        }
        EXPECT_EQ(code, row.code);

        brelvo::g_afterRequestTakenForTests = nullptr;
        EXPECT_NO_THROW(brelvo::OpenDocument(QFile::encodeName(input).toStdString(), "")) << "tried again";
    }
    brelvo::g_snapshotFolderForTests.clear();
}

}  // namespace

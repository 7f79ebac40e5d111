// Work that runs at once shares the memory the process may use: copies kept in memory and the budgets
// of vetters count together, beside what is in use outside them (the process's own memory, its idle
// vetters'), and what would not fit waits, is cut to what there is, or is told that memory is busy.
// A vetting's memory stays claimed until its vetter gave it back. A vetter the kernel kills for want
// of memory is no fault of its input's.
#include "EngineInternal.h"
#include "InputSnapshot.h"
#include "MemoryLedger.h"
#include "ProcessMemory.h"
#include "SnapshotFolder.h"
#include "UniqueInputs.h"
#include "UsableMemory.h"
#include "VetterPool.h"
#include "VetterProcess.h"
#include "VettingBudget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr auto kLivenessBound = std::chrono::seconds(30);

// The code opening the file answers, 0 when it opened.
int Open(const QString& input, const std::string& password = {})
{
    try {
        brelvo::OpenDocument(QFile::encodeName(input).toStdString(), password);
        return 0;
    } catch (const brelvo::EngineError& e) {
        return e.code;
    }
}

// Waits until no memory is claimed: every vetter gave back what its request took, or ended.
bool EveryClaimGivenBack()
{
    const Clock::time_point giveUp = Clock::now() + kLivenessBound;
    try {
        brelvo::ClaimMemory({.bytes = brelvo::g_roomForTests}, giveUp);
        return true;
    } catch (const brelvo::EngineError&) {
        return false;
    }
}

QString WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

TEST(MemoryLedger, WhatFitsStartsWhatDoesNotWaitsIsCutOrIsTooLarge)
{
    brelvo::g_roomForTests = 100 * kMiB;
    enum class Then { Starts, WaitsThenStartsOnceGivenBack, Busy, TooLarge };
    struct Row {
        const char* name;
        std::vector<std::uint64_t> vettings;  // MiB claimed already by other work, for a while
        std::vector<std::uint64_t> copies;    // and for as long as their documents live
        brelvo::MemoryNeed need;              // in MiB
        Then then;
        std::uint64_t granted = 0;            // MiB, where it starts
        std::uint64_t replaced = 0;           // MiB the same work claimed before, which the need takes over
    };
    const Row rows[] = {
        {"fits beside what is held", {60}, {}, {.bytes = 30}, Then::Starts, 30},
        {"fills the memory exactly", {30}, {30}, {.bytes = 40}, Then::Starts, 40},
        {"needs memory held: waits for it", {60}, {}, {.bytes = 50}, Then::WaitsThenStartsOnceGivenBack, 50},
        {"needs memory held past its deadline: busy", {60}, {}, {.bytes = 50}, Then::Busy},
        {"would not fit alone: too large at once", {}, {}, {.bytes = 101}, Then::TooLarge},
        {"would not fit alone, while memory is held: too large, not busy", {60}, {}, {.bytes = 101}, Then::TooLarge},
        {"more than the room: cut to it", {}, {}, {.bytes = 300, .leastBytes = 50}, Then::Starts, 100},
        {"cut beside the copies kept, its own among them", {}, {20, 10},
         {.bytes = 300, .leastBytes = 50, .heldAlready = 10}, Then::Starts, 70},
        {"cut for copies, not for other vettings: waits for those", {60}, {}, {.bytes = 300, .leastBytes = 50},
         Then::WaitsThenStartsOnceGivenBack, 100},
        {"cut below its least by other work's copies: waits for them, not too large", {}, {60},
         {.bytes = 300, .leastBytes = 50}, Then::WaitsThenStartsOnceGivenBack, 100},
        {"not even its least would fit alone: too large", {}, {}, {.bytes = 300, .leastBytes = 101}, Then::TooLarge},
        {"in the place of what its own work claimed: fits as if that were given back", {60}, {}, {.bytes = 40},
         Then::Starts, 40, 40},
        {"in the place of what its own work claimed, more: waits for other work", {40}, {}, {.bytes = 70},
         Then::WaitsThenStartsOnceGivenBack, 70, 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(brelvo::ClaimedBytesForTests(), 0u);
        std::vector<brelvo::MemoryClaim> held;
        std::uint64_t heldBytes = 0;
        for (const auto& [claims, forVetter] : {std::pair{row.vettings, true}, std::pair{row.copies, false}}) {
            for (const std::uint64_t mib : claims) {
                held.push_back(brelvo::ClaimMemory({.bytes = mib * kMiB, .forVetter = forVetter}, Clock::now()));
                heldBytes += mib * kMiB;
            }
        }
        brelvo::MemoryClaim replaced;
        if (row.replaced)
            replaced = brelvo::ClaimMemory({.bytes = row.replaced * kMiB, .forVetter = true}, Clock::now());
        brelvo::MemoryNeed need = row.need;
        need.bytes *= kMiB;
        need.leastBytes *= kMiB;
        need.heldAlready *= kMiB;
        auto claimNow = [&](Clock::time_point deadline, brelvo::MemoryClaim& made) {
            try {
                made = brelvo::ClaimMemory(need, deadline, &replaced);
                return 0;
            } catch (const brelvo::EngineError& e) {
                return e.code;
            }
        };
        brelvo::MemoryClaim claim;
        switch (row.then) {
        case Then::Starts:
            // A deadline already past: it may not wait at all.
            EXPECT_EQ(claimNow(Clock::now(), claim), 0);
            EXPECT_EQ(claim.Bytes(), row.granted * kMiB);
            EXPECT_EQ(brelvo::ClaimedBytesForTests(), heldBytes + row.granted * kMiB);
            break;
        case Then::WaitsThenStartsOnceGivenBack: {
            int code = -1;
            std::atomic<bool> returned{false};
            std::thread waiting([&] {
                code = claimNow(Clock::time_point::max(), claim);
                returned = true;
            });
            while (brelvo::WaitingClaimsForTests() == 0 && !returned)
                std::this_thread::yield();
            EXPECT_FALSE(returned) << "it did not wait";
            EXPECT_EQ(brelvo::ClaimedBytesForTests(), heldBytes + row.replaced * kMiB) << "it took memory before it fitted";
            held.clear();
            waiting.join();
            EXPECT_EQ(code, 0);
            EXPECT_EQ(claim.Bytes(), row.granted * kMiB);
            EXPECT_EQ(brelvo::ClaimedBytesForTests(), row.granted * kMiB);
            break;
        }
        case Then::Busy:
            EXPECT_EQ(claimNow(Clock::now() + std::chrono::milliseconds(20), claim), brelvo::kMemoryBusy);
            EXPECT_EQ(brelvo::ClaimedBytesForTests(), heldBytes);
            break;
        case Then::TooLarge:
            // However long it might wait.
            EXPECT_EQ(claimNow(Clock::time_point::max(), claim), brelvo::kTooLargeToCheck);
            break;
        }
        EXPECT_EQ(replaced.Bytes(), row.then == Then::Starts || row.then == Then::WaitsThenStartsOnceGivenBack
                                        ? 0u
                                        : row.replaced * kMiB);
        claim = {};
        replaced = {};
        held.clear();
        EXPECT_EQ(brelvo::ClaimedBytesForTests(), 0u) << "a claim was not given back";
    }
    brelvo::g_roomForTests = 0;
}

TEST(MemoryLedger, TheRoomLeavesOutWhatIsInUseOutsideTheClaims)
{
    // Where no memory cgroup binds, what is in use outside the claims is the process's resident
    // memory and its vetters', less the claims' share of it. A large memory the process may use keeps
    // the margin for the kernel the same throughout.
    brelvo::g_usableMemoryForTests = std::uint64_t{1} << 40;
    QTemporaryDir dir;
    constexpr std::uint64_t kHeld = 128 * kMiB;
    // The test's own memory moves a little meanwhile; a sanitizer's shadow of the held memory takes an
    // eighth of it more.
    constexpr std::uint64_t kSlack = kHeld / 8 + 8 * kMiB;

    // The process's own memory, held once as a copy it claimed, then outside any claim.
    const std::uint64_t before = brelvo::RoomForTests();
    void* memory = mmap(nullptr, kHeld, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    std::memset(memory, 1, kHeld);
    {
        brelvo::MemoryClaim copy = brelvo::ClaimMemory({.bytes = kHeld}, Clock::now());
        EXPECT_NEAR(static_cast<double>(brelvo::RoomForTests()), static_cast<double>(before), kSlack)
            << "a claimed copy counts once, as claimed";
    }
    EXPECT_NEAR(static_cast<double>(brelvo::RoomForTests()), static_cast<double>(before - kHeld), kSlack)
        << "memory the process holds outside any claim is not room";
    munmap(memory, kHeld);

    // An idle vetter's memory, until it has ended.
    ASSERT_EQ(Open(WriteFile(dir.filePath("plain.pdf"), UniquePdf(100'000))), 0);
    brelvo::g_roomForTests = brelvo::RoomForTests();
    ASSERT_TRUE(EveryClaimGivenBack());
    brelvo::g_roomForTests = 0;
    const std::uint64_t withVetter = brelvo::RoomForTests();
    brelvo::EndIdleVetters();
    const std::uint64_t withoutVetter = brelvo::RoomForTests();
    EXPECT_GT(withoutVetter, withVetter + 4 * kMiB) << "an idle vetter's memory is not room";
    brelvo::g_usableMemoryForTests = 0;
}

TEST(MemoryLedger, WhereTheCgroupTellsWhatIsInUseAnEndingVettersMemoryCountsAsItsClaimUntilItIsGone)
{
    // The cgroup still counts the memory of a vetter that is ending, while /proc tells no more of it
    // (as for one whose memory is being torn down, or that ended and is not yet collected).
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    brelvo::g_usableMemoryForTests = 1024 * kGiB;
    brelvo::g_memoryInUseForTests = 10 * kGiB;
    const std::uint64_t before = brelvo::RoomForTests();
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    siginfo_t gone{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended), &gone, WEXITED | WNOWAIT), 0);
    {
        brelvo::MemoryClaim claim = brelvo::ClaimMemory({.bytes = 4 * kGiB, .forVetter = true}, Clock::now());
        claim.UsedBy(ended);
        EXPECT_EQ(brelvo::RoomForTests(), before + 4 * kGiB) << "its memory counted twice, in use and claimed";
    }
    waitpid(ended, nullptr, 0);
    brelvo::g_memoryInUseForTests = 0;
    brelvo::g_usableMemoryForTests = 0;
}

TEST(MemoryLedger, AVettingsMemoryIsClaimedUntilItsVetterGaveItBackOrEnded)
{
    QTemporaryDir dir;
    brelvo::g_roomForTests = 64ull << 30;
    const std::string underAttack =
        QFile::encodeName(QCoreApplication::applicationDirPath() + "/BrelvoEngineVetterUnderAttack").toStdString();
    struct Row {
        const char* name;
        QByteArray input;
        const char* attack;  // of the vetter, none for the real one
        int code;
        bool heldAfterTheAnswer;
    };
    const Row rows[] = {
        {"a vetter that stops once it answered: held until it is ended", UniquePdf(100'000), "stop-after-answering", 0,
         true},
        {"refused as damaged, its vetter kept: given back", "not a PDF at all", nullptr, brelvo::kDamaged, false},
        {"beyond its budget, its vetter ended: given back",
         CraftedPdfs::XrefBombBehindADocument(4'500'000).armed, nullptr, brelvo::kDamaged, false},
    };
    int made = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        brelvo::g_vetterProgramForTests = row.attack ? underAttack : std::string();
        if (row.attack)
            setenv("BRELVO_VETTER_ATTACK", row.attack, 1);
        brelvo::EndIdleVetters();
        pid_t vetter = 0;
        brelvo::g_afterRequestTakenForTests = [&vetter](pid_t taking) { vetter = taking; };
        EXPECT_EQ(Open(WriteFile(dir.filePath(QStringLiteral("%1.pdf").arg(++made)), row.input)), row.code);
        brelvo::g_afterRequestTakenForTests = nullptr;
        if (row.heldAfterTheAnswer) {
            EXPECT_GE(brelvo::ClaimedBytesForTests(), brelvo::kSmallestMemoryBudget)
                << "the caller went on, and the vetting's memory with it";
            kill(vetter, SIGKILL);
        }
        EXPECT_TRUE(EveryClaimGivenBack());
        unsetenv("BRELVO_VETTER_ATTACK");
    }
    brelvo::g_vetterProgramForTests.clear();
    brelvo::g_roomForTests = 0;
}

TEST(MemoryLedger, AnInputClaimsItsCopyForItsLifeAndItsVettingUntilTheVettingEnds)
{
    QTemporaryDir dir;
    QTemporaryDir disk(QCoreApplication::applicationDirPath() + "/ledger-test-XXXXXX");
    const QString notAFolder = dir.filePath("not-a-folder");
    QFile(notAFolder).open(QIODevice::WriteOnly);
    struct Row {
        const char* input;
        qint64 size;
        QString snapshotFolder;
        bool inMemory;  // its copy, claimed for as long as the snapshot lives, and its vetting from then on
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
        const QString input = WriteFile(dir.filePath("input.pdf"), UniquePdf(row.size));
        const auto size = static_cast<std::uint64_t>(QFileInfo(input).size());
        const std::uint64_t copy = row.inMemory ? size : 0;
        const std::uint64_t vetting = brelvo::BudgetFor(size, copy).memoryBytes + (row.sealed ? size : 0);
        {
            const brelvo::InputSnapshot snapshot = brelvo::InputSnapshot::Take(QFile::encodeName(input).toStdString());
            EXPECT_EQ(brelvo::ClaimedBytesForTests(), row.inMemory ? copy + vetting : 0)
                << "a copy is kept with the memory its vetting takes";
            {
                const brelvo::VetterInput forVetter = snapshot.ForVetter();
                EXPECT_EQ(brelvo::ClaimedBytesForTests(), copy + vetting);
                EXPECT_FALSE(forVetter.budget.memoryCut);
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
    // the bytes when it is ended: it cannot have answered. Or ended as soon as it was started, before
    // its greeting.
    QTemporaryDir dir;
    const QString notAFolder = dir.filePath("not-a-folder");
    QFile(notAFolder).open(QIODevice::WriteOnly);
    brelvo::g_snapshotFolderForTests = QFile::encodeName(notAFolder).toStdString();
    enum class When { BeforeItsGreeting, AfterItTookTheRequest };
    struct Row {
        const char* ending;
        When when;
        int signal;
        int code;
    };
    const Row rows[] = {
        {"killed, as the OOM killer does", When::AfterItTookTheRequest, SIGKILL, brelvo::kMemoryBusy},
        {"a crash", When::AfterItTookTheRequest, SIGSEGV, brelvo::kDamaged},
        {"an abort", When::AfterItTookTheRequest, SIGABRT, brelvo::kDamaged},
        {"ended by its confinement", When::AfterItTookTheRequest, SIGSYS, brelvo::kDamaged},
        {"killed before its greeting, as the OOM killer does", When::BeforeItsGreeting, SIGKILL, brelvo::kMemoryBusy},
        {"a crash before its greeting", When::BeforeItsGreeting, SIGSEGV, brelvo::kDamaged},
    };
    auto end = [](pid_t vetter, int signal) {
        kill(vetter, signal);
        siginfo_t ended{};
        waitid(P_PID, static_cast<id_t>(vetter), &ended, WEXITED | WNOWAIT);  // left for the library
    };
    int made = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ending);
        const QString input = WriteFile(dir.filePath(QStringLiteral("%1.pdf").arg(++made)), UniquePdf(2 * kMiB));
        brelvo::g_roomForTests = 64ull << 30;
        EveryClaimGivenBack();
        brelvo::g_roomForTests = 0;
        brelvo::EndIdleVetters();  // so a vetter is started for it
        if (row.when == When::BeforeItsGreeting)
            brelvo::g_afterVetterStartedForTests = [&](pid_t vetter) { end(vetter, row.signal); };
        else
            brelvo::g_afterRequestTakenForTests = [&](pid_t vetter) { end(vetter, row.signal); };
        EXPECT_EQ(Open(input), row.code);

        brelvo::g_afterVetterStartedForTests = nullptr;
        brelvo::g_afterRequestTakenForTests = nullptr;
        EXPECT_EQ(Open(input), 0) << "tried again";
    }
    brelvo::g_snapshotFolderForTests.clear();
}

}  // namespace

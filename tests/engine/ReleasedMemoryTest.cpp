// What releasing instances gives back: a program that protected a large document and then sits idle
// must not stay as large as that document made it.
#include "CraftedPdfs.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// This process's resident memory in bytes, from /proc/self/statm; -1 when it cannot be read.
std::int64_t ResidentBytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm)
        return -1;
    long long size = 0, resident = -1;
    const int read = std::fscanf(statm, "%lld %lld", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// Polls until the process's resident memory is at most bound, or the deadline passes; answers the
// last reading.
std::int64_t ResidentOnceAtMost(std::int64_t bound, std::chrono::seconds deadline)
{
    const Clock::time_point giveUp = Clock::now() + deadline;
    std::int64_t resident = ResidentBytes();
    while (resident > bound && Clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        resident = ResidentBytes();
    }
    return resident;
}

TEST(ReleasedMemory, ALargeDocumentReleasedJustAfterASmallOneStillGivesItsMemoryBack)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the heap is the sanitizer's, which keeps freed blocks to catch their use";
#endif
    QTemporaryDir dir;
    const QString dense = CraftedPdfs::WriteDenseDocument(dir.filePath("dense.pdf"), 300'000);
    const QString small = PdfFixtures::WritePdf(dir.filePath("small.pdf"));
    ASSERT_FALSE(dense.isEmpty());
    ASSERT_FALSE(small.isEmpty());
    const QString protectedCopy = dir.filePath("dense-protected.pdf");

    const std::int64_t before = ResidentBytes();
    ASSERT_GT(before, 0);
    auto large = std::make_unique<CPdfEngine>();
    ASSERT_EQ(Protect(*large, dense, protectedCopy, "owner", "", 4, Encode(*large, kAllGranted)), "");
    auto other = std::make_unique<CPdfEngine>();
    ASSERT_EQ(other->DPLLoadFromFile(small, {}), 1) << other->DPLLastErrorCode();
    const std::int64_t holding = ResidentBytes();
    ASSERT_GT(holding, before + 256 * kMiB) << "the document is too small to show anything";

    // The small one's release finds the large document still held; the large one's comes at once.
    other.reset();
    large.reset();
    const std::int64_t bound = before + 64 * kMiB;
    const std::int64_t after = ResidentOnceAtMost(bound, std::chrono::seconds(60));
    EXPECT_LE(after, bound) << "resident before: " << before / kMiB << " MiB, holding the document: "
                            << holding / kMiB << " MiB, a minute after its release: " << after / kMiB << " MiB";

    EXPECT_EQ(PdfFixtures::Fields(PdfFixtures::ShowEncryption(protectedCopy, "owner")).value("R"), "6")
        << "the copy is not the protected document";
}

// Freeing a document large enough to matter takes longer than the tenth of a second between looks,
// so the host frees the memory here, between a release that looks and one that comes too soon to: 256
// MiB in blocks the allocator keeps, as it keeps a document's, the last of them kept in use so that
// nothing lies free at the heap's top for it to give back by itself.
// useSecond answers an empty text once the second instance holds what it is to free.
void ExpectFreedHeapGoesBackAfterASecondReleaseTooSoonToLook(const std::function<QString(CPdfEngine&)>& useSecond)
{
    QTemporaryDir dir;
    const QString small = PdfFixtures::WritePdf(dir.filePath("small.pdf"));
    ASSERT_FALSE(small.isEmpty());
    const std::int64_t before = ResidentBytes();
    ASSERT_GT(before, 0);
    constexpr std::size_t kBlockBytes = 64 << 10;
    std::vector<std::unique_ptr<char[]>> blocks(4096);
    for (auto& block : blocks) {
        block = std::make_unique<char[]>(kBlockBytes);
        std::memset(block.get(), 1, kBlockBytes);
    }
    auto first = std::make_unique<CPdfEngine>();
    auto second = std::make_unique<CPdfEngine>();
    ASSERT_EQ(first->DPLLoadFromFile(small, {}), 1) << first->DPLLastErrorCode();
    ASSERT_EQ(useSecond(*second), "");

    first.reset();
    blocks.erase(blocks.begin(), blocks.end() - 1);
    const std::int64_t holding = ResidentBytes();
    second.reset();
    ASSERT_GT(holding, before + 200 * kMiB) << "the allocator gave the blocks back by itself: nothing to show";
    const std::int64_t bound = before + 64 * kMiB;
    const std::int64_t after = ResidentOnceAtMost(bound, std::chrono::seconds(60));
    EXPECT_LE(after, bound) << "resident before: " << before / kMiB << " MiB, holding the freed blocks: "
                            << holding / kMiB << " MiB, a minute after the release: " << after / kMiB << " MiB";
}

// Threads of this process, from /proc/self/status; 0 when it cannot be read.
int ThreadCount()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return 0;
}

TEST(ReleasedMemory, InAProgramRunningThreadsEvenAReleaseThatFreedLittleIsLookedAtWhenItCameTooSoon)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the heap is the sanitizer's, which keeps freed blocks to catch their use";
#endif
    std::promise<void> done;
    std::thread programThread([finished = done.get_future()] { finished.wait(); });
    QTemporaryDir dir;
    const QString small = PdfFixtures::WritePdf(dir.filePath("small.pdf"));
    ExpectFreedHeapGoesBackAfterASecondReleaseTooSoonToLook([&](CPdfEngine& engine) {
        return engine.DPLLoadFromFile(small, {}) ? QString()
                                                 : QStringLiteral("load failed: %1").arg(engine.DPLLastErrorCode());
    });
    done.set_value();
    programThread.join();
}

TEST(ReleasedMemory, InAProgramOfOneThreadAReleaseThatFreedADocumentIsLookedAtWhenItCameTooSoon)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the heap is the sanitizer's, which keeps freed blocks to catch their use";
#endif
    if (ThreadCount() != 1)
        GTEST_SKIP() << "other threads run in this process already; ctest runs the test in a process of its own";
    QTemporaryDir dir;
    const QString document = CraftedPdfs::WriteDenseDocument(dir.filePath("dense.pdf"), 10'000);
    ASSERT_FALSE(document.isEmpty());
    // Protected, so that every object was read and is freed at the release.
    ExpectFreedHeapGoesBackAfterASecondReleaseTooSoonToLook([&](CPdfEngine& engine) {
        return Protect(engine, document, dir.filePath("protected.pdf"), "owner", "", 4, Encode(engine, kAllGranted));
    });
}

}  // namespace

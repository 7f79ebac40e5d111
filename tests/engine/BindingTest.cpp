/*
 * Tests the engine binding against its shared library. A missing library, or one lacking an entry
 * point, leaves the engine unusable, with every call answering 0 or empty and writing no file. Two
 * engines on two threads must protect files at the same time without failures, and instances keep
 * their own analyses and error codes. The last test calls the exported entry points directly
 * through dlsym to check how unknown instance ids and null text are answered.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <dlfcn.h>
#include <latch>
#include <thread>

namespace {

TEST(Binding, MissingLibraryOrEntryPointAnswersEmptyWithoutCallingIn)
{
    QTemporaryDir dir;
    const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"));
    struct Row {
        const char* name;
        const char* library;
        bool loads;
    };
    // The second library loads but lacks DPLEncrypt, so m_hLibrary is set while the engine still
    // refuses every call.
    const Row rows[] = {
        {"no such library", "NoSuchEngine.so", false},
        {"library without DPLEncrypt", "BrelvoEngineMissingEntry.so", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CPdfEngine engine(row.library);
        EXPECT_FALSE(engine.IsUsable());
        EXPECT_TRUE(engine.m_bEntryPointMissing);
        EXPECT_EQ(engine.m_hLibrary != nullptr, row.loads);
        EXPECT_EQ(engine.m_nInstanceID, 0);
        // Every call below answers its failure value, and the last error code stays 0.
        EXPECT_EQ(engine.DPLAnalyseFile(plain, {}), 0);
        EXPECT_EQ(engine.DPLGetAnalysisInfo(1, ANALYSIS_PAGE_COUNT), QString());
        EXPECT_EQ(engine.DPLDeleteAnalysis(1), 0);
        EXPECT_EQ(engine.DPLDAOpenFile(plain, {}), 0);
        EXPECT_EQ(engine.DPLDACloseFile(1), 0);
        EXPECT_EQ(engine.DPLDecryptFile(plain, dir.filePath("copy.pdf"), {}), 0);
        EXPECT_EQ(engine.DPLLoadFromFile(plain, {}), 0);
        EXPECT_EQ(engine.DPLSetInformation(INFO_TITLE, "t"), 0);
        EXPECT_EQ(Encode(engine, kAllGranted), 0);
        EXPECT_EQ(engine.DPLEncrypt("o", "u", 4, -4), 0);
        EXPECT_EQ(engine.DPLSaveToFile(dir.filePath("out.pdf")), 0);
        EXPECT_EQ(engine.DPLLastErrorCode(), 0);
        // Neither the save nor the decrypt may leave an output file behind.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("out.pdf")));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("copy.pdf")));
    }
}

TEST(Binding, TwoEnginesWorkFromTwoThreadsAtOnce)
{
    QTemporaryDir dir;
    const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"), {.pages = 20});
    constexpr int kRounds = 8;
    std::atomic<int> failures{0};
    // Both threads wait at the latch so their rounds overlap instead of running one after the
    // other.
    std::latch start(2);
    auto work = [&](int worker) {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            // A fresh engine each round, so creating and releasing instances also happens
            // concurrently.
            CPdfEngine engine;
            const QString out = dir.filePath(QStringLiteral("out-%1-%2.pdf").arg(worker).arg(round));
            const int analysis = engine.DPLAnalyseFile(plain, {});
            const bool ok = analysis > 0 && engine.DPLGetAnalysisInfo(analysis, ANALYSIS_PAGE_COUNT) == "20" &&
                            engine.DPLLoadFromFile(plain, {}) == 1 &&
                            engine.DPLSetInformation(INFO_TITLE, QStringLiteral("worker %1").arg(worker)) == 1 &&
                            engine.DPLEncrypt("owner", "user", 4, Encode(engine, kAllGranted)) == 1 &&
                            engine.DPLSaveToFile(out) == 1;
            // Atomic because both threads may increment it.
            if (!ok)
                ++failures;
        }
    };
    std::thread first(work, 1);
    std::thread second(work, 2);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    // Only each worker's last-round file is read back: it must carry that worker's title, and
    // strength 4 must have written revision 6.
    for (int worker = 1; worker <= 2; ++worker) {
        const QString out = dir.filePath(QStringLiteral("out-%1-%2.pdf").arg(worker).arg(kRounds - 1));
        const auto fields = PdfFixtures::PdfInfoFields(PdfFixtures::PdfInfo(out, "user"));
        EXPECT_EQ(fields.value("Title"), QStringLiteral("worker %1").arg(worker));
        EXPECT_EQ(PdfFixtures::Fields(PdfFixtures::ShowEncryption(out, "user")).value("R"), "6");
    }
}

TEST(Binding, InstancesAreIndependentAndUnknownOnesAnswerNothing)
{
    QTemporaryDir dir;
    const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"));
    CPdfEngine failing;
    CPdfEngine working;
    ASSERT_TRUE(failing.IsUsable() && working.IsUsable());
    EXPECT_NE(failing.m_nInstanceID, working.m_nInstanceID);
    // Each instance keeps its own last error code, so the failing engine's error must not show up
    // on the working one.
    EXPECT_EQ(failing.DPLAnalyseFile(dir.filePath("absent.pdf"), {}), 0);
    const int analysis = working.DPLAnalyseFile(plain, {});
    EXPECT_GT(analysis, 0);
    EXPECT_EQ(failing.DPLLastErrorCode(), 411);
    EXPECT_EQ(working.DPLLastErrorCode(), 0);
    EXPECT_EQ(failing.DPLGetAnalysisInfo(analysis, ANALYSIS_PAGE_COUNT), QString()) << "analyses belong to their instance";
    EXPECT_EQ(working.DPLDACloseFile(12345), 0);
    EXPECT_EQ(working.DPLLastErrorCode(), 501);

    // Resolves the exported functions from the working engine's library, so calls can pass
    // instance ids the class itself never sends.
    auto analyse = reinterpret_cast<decltype(&::DPLAnalyseFile)>(dlsym(working.m_hLibrary, "DPLAnalyseFile"));
    auto info = reinterpret_cast<decltype(&::DPLGetAnalysisInfo)>(dlsym(working.m_hLibrary, "DPLGetAnalysisInfo"));
    auto length = reinterpret_cast<decltype(&::DPLStringResultLength)>(dlsym(working.m_hLibrary, "DPLStringResultLength"));
    auto release = reinterpret_cast<decltype(&::DPLReleaseLibrary)>(dlsym(working.m_hLibrary, "DPLReleaseLibrary"));
    ASSERT_TRUE(analyse && info && length && release);
    // QString stores UTF-16, so its buffer can be passed as char16_t text while plain is alive.
    const auto* path = reinterpret_cast<const char16_t*>(plain.utf16());
    // 0, -1 and an id past the sum of both live ids plus 1000 each name an instance that does not
    // exist.
    for (const int unknown : {0, -1, working.m_nInstanceID + failing.m_nInstanceID + 1000}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(analyse(unknown, path, u""), 0);
        // For an unknown instance the text answer must still be a readable empty string, not a
        // null pointer.
        const char16_t* text = info(unknown, analysis, ANALYSIS_PAGE_COUNT);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text[0], u'\0');
        EXPECT_EQ(length(unknown), 0);
        EXPECT_EQ(release(unknown), 0);
    }
    EXPECT_EQ(analyse(working.m_nInstanceID, nullptr, nullptr), 0) << "null text reads as empty";
}

}  // namespace

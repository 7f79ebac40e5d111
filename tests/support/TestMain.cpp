// Test main for every test program: gives the process private home, temporary and runtime folders
// and its own stand-in for the home that the user database names (where the program keeps its
// instance lock and, without a runtime folder, its temporary working folder), runs Qt headless and
// starts GoogleTest. Programs that a test starts inherit them.
#include <gtest/gtest.h>

#include "PrivateFolders.h"

#include <QApplication>
#include <QFile>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string MakePrivateRoot()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sealkit-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

void Isolate()
{
    const std::string root = MakePrivateRoot();
    for (const char* sub : {"/home", "/tmp", "/runtime", "/home/Desktop", "/account"}) {
        const std::string dir = root + sub;
        mkdir(dir.c_str(), 0700);
    }
    setenv("SEALKIT_TEST_ROOT", root.c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    // For this process, and for the program under test (ProgramUnderTest.cpp) that a test starts.
    setenv("SEALKIT_TEST_USER_DATABASE_HOME", (root + "/account").c_str(), 1);
    SetUserDatabaseHomeForTests(QFile::decodeName((root + "/account").c_str()));
    setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
    unsetenv("XDG_DESKTOP_DIR");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Isolate();
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(std::getenv("SEALKIT_TEST_ROOT"), ignored);
    return result;
}

// The program as the tests start it in a child process: the program's own run, with the
// user-database home that the starting test names, so its lock and folders stay in the test's place.
#include "ApplicationWindows.h"
#include "PrivateFolders.h"
#include "ProductInfo.h"
#include "SingleInstanceGuard.h"

#include <QFile>

#include <cstdlib>

int main(int argc, char* argv[])
{
    if (const char* home = std::getenv("SEALKIT_TEST_USER_DATABASE_HOME"))
        SetUserDatabaseHomeForTests(QFile::decodeName(home));
    const CSingleInstanceGuard instanceGuard(SINGLE_INSTANCE_MUTEX_NAME);
    return RunProgram(argc, argv, instanceGuard);
}

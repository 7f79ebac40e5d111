// The program as the tests start it in a child process: the program's own run, with the
// user-database home that the starting test names, so its lock and folders stay in the test's place.
// With SEALKIT_TEST_STUCK_WORKER set, a worker that never ends runs from the start, as one caught
// in a file that never answers would.
#include "ApplicationWindows.h"
#include "PrivateFolders.h"
#include "ProductInfo.h"
#include "SealkitProjApp.h"
#include "SingleInstanceGuard.h"

#include <QFile>

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char* argv[])
{
    if (const char* home = std::getenv("SEALKIT_TEST_USER_DATABASE_HOME"))
        SetUserDatabaseHomeForTests(QFile::decodeName(home));
    if (std::getenv("SEALKIT_TEST_STUCK_WORKER")) {
        theApp.BeginWorkerThread([] {
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        });
    }
    const CSingleInstanceGuard instanceGuard(SINGLE_INSTANCE_MUTEX_NAME);
    return RunProgram(argc, argv, instanceGuard);
}

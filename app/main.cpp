#include "ApplicationWindows.h"
#include "ProductInfo.h"
#include "SingleInstanceGuard.h"

// Taken before anything else, so a second start is refused before any window exists.
static CSingleInstanceGuard g_InstanceGuard(SINGLE_INSTANCE_MUTEX_NAME);

int main(int argc, char* argv[])
{
    return RunProgram(argc, argv, g_InstanceGuard);
}

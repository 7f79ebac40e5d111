#include "ApplicationWindows.h"
#include "ProductInfo.h"
#include "SealkitProjApp.h"
#include "SingleInstanceGuard.h"

#include <QApplication>

// Taken before anything else, so a second start is refused before any window exists.
static CSingleInstanceGuard g_InstanceGuard(SINGLE_INSTANCE_MUTEX_NAME);

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    CApplicationWindows windows;
    theApp.SetWindows(&windows);
    theApp.InitInstance(g_InstanceGuard);
    theApp.ExitInstance();
    return 0;
}

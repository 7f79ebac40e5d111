#include "ApplicationWindows.h"
#include "ProductInfo.h"
#include "QuitSignals.h"
#include "SealkitProjApp.h"
#include "SingleInstanceGuard.h"

#include <QApplication>

// Taken before anything else, so a second start is refused before any window exists.
static CSingleInstanceGuard g_InstanceGuard(SINGLE_INSTANCE_MUTEX_NAME);

int main(int argc, char* argv[])
{
    // First, so that from here on a signal to end takes the orderly way out, as Close does.
    CQuitSignals quitSignals;
    QApplication application(argc, argv);
    quitSignals.DeliverTo([] { theApp.QuitNow(); });
    CApplicationWindows windows;
    theApp.SetWindows(&windows);
    theApp.InitInstance(g_InstanceGuard);
    theApp.ExitInstance();
    return 0;
}

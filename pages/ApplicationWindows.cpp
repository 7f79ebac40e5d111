#include "ApplicationWindows.h"

#include "QuitSignals.h"
#include "SealkitProjDlg.h"
#include "TavrinAboutDlg.h"

#include <QApplication>

void CApplicationWindows::RunMainPage()
{
    CSealkitProjDlg mainPage(nullptr);
    theApp.SetMainWindow(&mainPage);
    mainPage.DoModal();
    // Workers still drive pages owned by the main page: let them end before the pages go.
    theApp.StopWorkerThreads();
    theApp.SetMainWindow(nullptr);
}

void CApplicationWindows::RunAboutBox()
{
    CTavrinAboutDlg aboutBox(nullptr);
    aboutBox.DoModal();
}

int RunProgram(int argc, char* argv[], const CSingleInstanceGuard& instanceGuard)
{
    // First, so that from here on a signal to end takes the orderly way out, as Close does.
    CQuitSignals quitSignals;
    QApplication application(argc, argv);
    quitSignals.DeliverTo([] { theApp.QuitNow(); });
    CApplicationWindows windows;
    theApp.SetWindows(&windows);
    theApp.InitInstance(instanceGuard);
    theApp.ExitInstance();
    return 0;
}

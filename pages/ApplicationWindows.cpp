#include "ApplicationWindows.h"

#include "SealkitProjDlg.h"
#include "TavrinAboutDlg.h"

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

#pragma once

#include "SealkitProjApp.h"

// The windows that the application object opens: the main page and the about box.
class CApplicationWindows final : public IApplicationWindows {
public:
    void RunMainPage() override;
    void RunAboutBox() override;
};

class CSingleInstanceGuard;

// The program's whole run, as main runs it: the orderly way out on signals, the framework, then the
// application object from start-up to exit clean-up. Answers the process's exit code.
int RunProgram(int argc, char* argv[], const CSingleInstanceGuard& instanceGuard);

#pragma once

#include "SealkitProjApp.h"

// The windows that the application object opens: the main page and the about box.
class CApplicationWindows final : public IApplicationWindows {
public:
    void RunMainPage() override;
    void RunAboutBox() override;
};

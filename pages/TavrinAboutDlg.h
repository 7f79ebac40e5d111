#pragma once

#include "KitDialog.h"

#include <memory>

namespace Ui {
class CTavrinAboutDlg;
}

// The about box: product title, the maker's web site and mail links, the rights notice.
class CTavrinAboutDlg : public kit::KitDialog {
    Q_OBJECT
public:
    explicit CTavrinAboutDlg(QWidget* parent = nullptr);
    ~CTavrinAboutDlg() override;

protected:
    bool OnInitDialog() override;
    void OnCancelCommand() override;

private:
    std::unique_ptr<Ui::CTavrinAboutDlg> ui;
};

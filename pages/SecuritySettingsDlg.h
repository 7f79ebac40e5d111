#pragma once

#include "WizardPage.h"

#include <memory>

class QCheckBox;

namespace Ui {
class CSecuritySettingsDlg;
}

// The owner and user passwords, the encryption level and the permissions of the protected output.
class CSecuritySettingsDlg : public CWizardPage {
    Q_OBJECT
public:
    explicit CSecuritySettingsDlg(QWidget* parent);
    ~CSecuritySettingsDlg() override;

protected:
    bool OnInitDialog() override;

private:
    void OnBnClickedNext();
    void OnCbnSelchangeEncryptionLevel();
    void OnBnClickedRequireUserPassword();
    void OnBnClickedMaskPassword();
    void EnableExtendedPermissions(int level);
    int SettingsMessage(const QString& text);

    std::unique_ptr<Ui::CSecuritySettingsDlg> ui;
};

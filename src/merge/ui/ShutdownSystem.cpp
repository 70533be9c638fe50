/*
 * Shows the shutdown countdown dialog modally and requests power-off only when it is accepted.
 */
#include "merge/ui/ShutdownSystem.h"

#include "merge/ui/CShutdownPromptDlg.h"
#include "platform/PowerOff.h"

void ShutdownSystem()
{
    RequestPowerOff();
}

void OnShutdownPrompt(QWidget* owner)
{
    CShutdownPromptDlg dialog(owner);
    if (dialog.exec() == QDialog::Accepted)
        ShutdownSystem();
}

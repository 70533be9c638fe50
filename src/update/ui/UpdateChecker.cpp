/*
 * Drives the main window's update check on its own thread. UpdateCheckThread starts one fetch into
 * m_updateInfo, and the fetch's Loaded signal leads to OnStartUpManifestLoaded, which compares
 * versions and announces the result. OnCheckUpdate runs the dialog modally and lists it in
 * m_openDialogs so that Shutdown can close it. Once Shutdown sets m_bStop, both entry points do
 * nothing.
 */
#include "update/ui/UpdateChecker.h"

#include "platform/ui/MessageBoxes.h"
#include "update/ManifestUrl.h"
#include "update/ui/CUpdateInfoDlg.h"

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent)
{
    connect(&m_startUpLoad, &ManifestLoader::Loaded, this, &UpdateChecker::OnStartUpManifestLoaded);
}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::UpdateCheckThread()
{
    if (m_bStarted || m_bStop)
        return;
    m_bStarted = true;
    m_startUpLoad.LoadManifest(ManifestUrl()); // an empty address sends nothing
}

void UpdateChecker::OnStartUpManifestLoaded()
{
    // Only 1 opens the notice, with the dialog marked as not opened by the user; 0 sets
    // m_bNoUpdate, so later button presses only warn.
    const int result = m_updateInfo.CompareVersion();
    if (result == 1) {
        m_bUserOpened = 0;
        emit UpdateFound();
    } else if (result == 0) {
        m_bNoUpdate = 1;
    }
    emit UpdateCheckEnded();
}

void UpdateChecker::Shutdown()
{
    m_bStop = true;
    m_startUpLoad.Abort();
    for (const QPointer<CUpdateInfoDlg>& dialog : m_openDialogs) {
        if (dialog)
            dialog->done(QDialog::Rejected);
    }
}

void UpdateChecker::OnCheckUpdate(QWidget* parent)
{
    if (m_bStop)
        return; // the owner is closing: a notice still queued opens nothing
    if (m_bNoUpdate) {
        MessageBoxes::Warn(parent, QStringLiteral("没有可用更新！"));
        return;
    }
    bool quit = false;
    {
        CUpdateInfoDlg dlg(&m_updateInfo, &m_bNoUpdate, m_bUserOpened, parent, [&quit] { quit = true; });
        m_openDialogs.emplace_back(&dlg);
        dlg.exec();
        // Removing the entry once exec returns leaves m_openDialogs holding only dialogs whose
        // modal loop still runs.
        std::erase(m_openDialogs, QPointer<CUpdateInfoDlg>(&dlg));
    }
    m_bUserOpened = 1;
    if (quit)
        emit QuitRequested();
}

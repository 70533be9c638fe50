#include "update/ui/UpdateChecker.h"

#include "platform/ui/MessageBoxes.h"
#include "update/ManifestUrl.h"
#include "update/ui/CUpdateInfoDlg.h"

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent)
{
}

UpdateChecker::~UpdateChecker()
{
    m_bStop = true;
    WaitForUpdateCheckThread();
}

void UpdateChecker::StartUpdateCheckThread()
{
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] { UpdateCheckThread(); });
}

void UpdateChecker::Shutdown()
{
    m_bStop = true;
    for (const QPointer<CUpdateInfoDlg>& dialog : m_openDialogs) {
        if (dialog)
            dialog->done(QDialog::Rejected);
    }
    WaitForUpdateCheckThread();
}

void UpdateChecker::WaitForUpdateCheckThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

void UpdateChecker::UpdateCheckThread()
{
    try {
        const QString url = ManifestUrl();
        if (url.isEmpty())
            return;
        m_updateInfo.LoadManifest(url, &m_bStop);
        if (m_bStop)
            return;
        const int result = m_updateInfo.CompareVersion();
        if (result == 1) {
            m_bUserOpened = 0;
            emit UpdateFound();
        } else if (result == 0) {
            m_bNoUpdate = 1;
        }
    } catch (...) {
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
        std::erase(m_openDialogs, QPointer<CUpdateInfoDlg>(&dlg));
    }
    m_bUserOpened = 1;
    if (quit)
        emit QuitRequested();
}

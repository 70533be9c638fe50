#include "app/ui/TrayController.h"

#include "app/ui/GlobalHotKey.h"

#include <QMenu>
#include <QWidget>

TrayController::TrayController(QWidget* window, const QIcon& icon, const QString& tip)
    : QObject(window), m_window(window), m_tray(new QSystemTrayIcon(icon, this)), m_menu(new QMenu(window)),
      m_hotKey(new GlobalHotKey(this))
{
    m_tray->setToolTip(tip);
    m_menu->addAction(QStringLiteral("显示主窗口"), this, [this] { m_window->show(); });
    m_menu->addAction(QStringLiteral("隐藏主窗口"), this, [this] { m_window->hide(); });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("关于..."), this, &TrayController::AboutRequested);
    m_menu->addAction(QStringLiteral("帮助"), this, &TrayController::HelpRequested);
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("退出程序"), this, &TrayController::QuitRequested);
    m_tray->setContextMenu(m_menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, &TrayController::OnTrayActivated);
    connect(m_hotKey, &GlobalHotKey::Activated, this, &TrayController::OnShowHideHotKey);
}

TrayController::~TrayController()
{
    m_hotKey->Unregister();
}

bool TrayController::IsTrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayController::AddTrayIcon()
{
    m_tray->show();
}

void TrayController::RemoveTrayIcon()
{
    m_tray->hide();
}

bool TrayController::IsTrayIconShown() const
{
    return m_tray->isVisible();
}

void TrayController::ShowWindow()
{
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void TrayController::HideWindow()
{
    m_window->hide();
}

void TrayController::OnShowHideHotKey()
{
    if (m_bWindowShown) {
        RemoveTrayIcon();
        HideWindow();
        m_bTrayHidden = true;
    } else {
        if (m_bTrayHidden) {
            AddTrayIcon();
            m_bTrayHidden = false;
        }
        ShowWindow();
    }
    m_bWindowShown = !m_bWindowShown;
}

void TrayController::OnTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (m_window->isVisible() && !m_window->isMinimized())
        HideWindow();
    else
        ShowWindow();
}

bool TrayController::MinimizeToTray()
{
    if (!IsTrayAvailable())
        return false;
    AddTrayIcon();
    HideWindow();
    return true;
}

bool TrayController::RegisterHotKey()
{
    return m_hotKey->Register();
}

void TrayController::UnregisterHotKey()
{
    m_hotKey->Unregister();
}

/*
 * Gives the main window its tray presence: a tray icon with a menu, a tooltip that carries run
 * progress, desktop notices when a run ends, and a global show/hide hot key. Menu entries and the
 * hot key act on the window directly, or are forwarded as the AboutRequested, HelpRequested and
 * QuitRequested signals. End-of-run notices go to DesktopNotifier together with a callback that
 * can show the same text as a tray balloon.
 */
#include "app/ui/TrayController.h"

#include "app/ui/GlobalHotKey.h"
#include "platform/ui/DesktopNotifier.h"

#include <QGuiApplication>
#include <QMenu>
#include <QWidget>

namespace {
// The name of the installed desktop entry and of the icon in the icon theme.
const QString kDesktopName = QStringLiteral("vellumark");
// Pixel side of the icon image handed to the notifier.
constexpr int kNotifyIconSide = 64;
} // namespace

// The hot key is only created here; RegisterHotKey makes it live.
TrayController::TrayController(QWidget* window, const QIcon& icon, const QString& tip)
    : QObject(window), m_strTip(tip), m_window(window), m_tray(new QSystemTrayIcon(icon, this)), m_menu(new QMenu(window)),
      m_hotKey(new GlobalHotKey(this)),
      m_notifier(new DesktopNotifier(
          {QGuiApplication::applicationDisplayName(), kDesktopName, icon.pixmap(kNotifyIconSide).toImage()}, this))
{
    m_tray->setToolTip(tip);
    m_menu->addAction(QStringLiteral("显示主窗口"), this, [this] { RestoreWindow(); });
    m_menu->addAction(QStringLiteral("隐藏主窗口"), this, [this] { m_window->hide(); });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("关于..."), this, &TrayController::AboutRequested);
    m_menu->addAction(QStringLiteral("帮助"), this, &TrayController::HelpRequested);
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("退出程序"), this, &TrayController::QuitRequested);
    m_tray->setContextMenu(m_menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, &TrayController::OnTrayActivated);
    connect(m_hotKey, &GlobalHotKey::Activated, this, &TrayController::OnShowHideHotKey);
    // The hot key's X11 notice reaches the window as status text.
    connect(m_hotKey, &GlobalHotKey::NeedsX11Session, this, [this] { emit StatusNotice(HotKeyNeedsX11Notice()); });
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

void TrayController::RestoreWindow()
{
    // A window minimised to the tray keeps that state while hidden.
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
}

// Raising and activating bring the window to the front instead of leaving it visible behind
// others.
void TrayController::ShowWindow()
{
    RestoreWindow();
    m_window->raise();
    m_window->activateWindow();
}

void TrayController::HideWindow()
{
    m_window->hide();
}

// Toggles on m_bWindowShown rather than on the window's visibility. Hiding this way also removes
// the tray icon and records that in m_bTrayHidden, so the next press puts the icon back before
// showing the window.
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
    // Only a single click toggles; double clicks and context clicks are ignored here.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // A minimised window counts as hidden, so a click brings it back.
    if (m_window->isVisible() && !m_window->isMinimized())
        HideWindow();
    else
        ShowWindow();
}

bool TrayController::MinimizeToTray()
{
    // Without a system tray it returns false and leaves the window as it is.
    if (!IsTrayAvailable())
        return false;
    AddTrayIcon();
    HideWindow();
    return true;
}

void TrayController::ShowRunProgress(int done, int total)
{
    // With tip "X", done 3 and total 10, the tooltip becomes "X", a line break, then 完成:3/10.
    m_tray->setToolTip(QStringLiteral("%1\n完成:%2/%3").arg(m_strTip).arg(done).arg(total));
}

QString TrayController::RunEndedTitle()
{
    return QStringLiteral("合并已全部结束");
}

QString TrayController::RunEndedMessage(int succeeded, int skipped, int failed)
{
    return QStringLiteral("处理成功:%1  已经处理:%2  处理失败:%3").arg(succeeded).arg(skipped).arg(failed);
}

QString TrayController::RunStoppedTitle()
{
    return QStringLiteral("合并已停止");
}

QString TrayController::RunStoppedMessage(int succeeded, int skipped, int failed, int unfinished)
{
    // The stopped text is the ended text plus the unfinished count.
    return RunEndedMessage(succeeded, skipped, failed) + QStringLiteral("  未完成:%1").arg(unfinished);
}

void TrayController::ShowRunEnded(int succeeded, int skipped, int failed)
{
    // The notice is a warning only when at least one job failed.
    NotifyRunEnd(RunEndedTitle(), RunEndedMessage(succeeded, skipped, failed), failed > 0);
}

void TrayController::ShowRunStopped(int succeeded, int skipped, int failed, int unfinished)
{
    // A stopped run is always shown as a warning.
    NotifyRunEnd(RunStoppedTitle(), RunStoppedMessage(succeeded, skipped, failed, unfinished), true);
}

void TrayController::NotifyRunEnd(const QString& title, const QString& message, bool warn)
{
    // Progress is over, so the plain tip comes back.
    m_tray->setToolTip(m_strTip);
    m_notifier->Send({title, message}, [this, title, message, warn] { ShowTrayMessage(title, message, warn); });
}

void TrayController::ShowTrayMessage(const QString& title, const QString& message, bool warn)
{
    // Does nothing when there is no tray or the icon is hidden.
    if (!IsTrayAvailable() || !m_tray->isVisible())
        return;
    m_tray->showMessage(title, message, warn ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
}

QString TrayController::ToolTip() const
{
    return m_tray->toolTip();
}

HotKeyRegistration TrayController::RegisterHotKey()
{
    return m_hotKey->Register();
}

void TrayController::UnregisterHotKey()
{
    m_hotKey->Unregister();
}

QString TrayController::HotKeyNeedsX11Notice()
{
    return QStringLiteral("全局热键需要X11会话");
}

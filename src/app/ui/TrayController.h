#pragma once
#include <QObject>
#include <QSystemTrayIcon>

class DesktopNotifier;
class GlobalHotKey;
enum class HotKeyRegistration;
class QMenu;
class QWidget;

// The tray icon with its menu, minimising to the tray, and the show/hide hot
// key Ctrl+Alt+End. Where the desktop has no tray, minimising minimises
// normally, so the window is never hidden beyond reach.
class TrayController : public QObject {
    Q_OBJECT
public:
    TrayController(QWidget* window, const QIcon& icon, const QString& tip);
    ~TrayController() override;

    void AddTrayIcon();
    void RemoveTrayIcon();
    bool IsTrayIconShown() const;
    static bool IsTrayAvailable();

    // The hot key: hides window and tray icon, or brings both back.
    void OnShowHideHotKey();
    // Left click on the icon toggles the window; the menu comes with a right click.
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
    // A minimise request: true when the window went to the tray instead.
    bool MinimizeToTray();
    // Shown and brought to the front, as it was before it was hidden.
    void ShowWindow();
    void HideWindow();

    // During a run the icon's tip tells how many jobs are done of how many;
    // at its end the tip goes back to the product title and a notification
    // gives the counts: the desktop's own where it has a notification
    // service, else the tray icon's message where there is a tray.
    void ShowRunProgress(int done, int total);
    void ShowRunEnded(int succeeded, int skipped, int failed);
    // A run ended by 停止合并: the counts and the jobs it left unfinished.
    void ShowRunStopped(int succeeded, int skipped, int failed, int unfinished);
    QString ToolTip() const;
    static QString RunEndedTitle();
    static QString RunEndedMessage(int succeeded, int skipped, int failed);
    static QString RunStoppedTitle();
    static QString RunStoppedMessage(int succeeded, int skipped, int failed, int unfinished);

    // Through the desktop's portal (Wayland) the answer may come later.
    HotKeyRegistration RegisterHotKey();
    void UnregisterHotKey();
    // The status line's word, once a run, that the hot key needs an X11 session.
    static QString HotKeyNeedsX11Notice();

    bool m_bWindowShown = true;
    bool m_bTrayHidden = false;

    QMenu* Menu() const { return m_menu; }

signals:
    void AboutRequested();
    void HelpRequested();
    void QuitRequested();
    // A notice for the window's status line.
    void StatusNotice(const QString& text);

private:
    // Shown without a change of the foreground window.
    void RestoreWindow();
    void NotifyRunEnd(const QString& title, const QString& message, bool warn);
    void ShowTrayMessage(const QString& title, const QString& message, bool warn);

    QString m_strTip;
    QWidget* m_window;
    QSystemTrayIcon* m_tray;
    QMenu* m_menu;
    GlobalHotKey* m_hotKey;
    DesktopNotifier* m_notifier;
};

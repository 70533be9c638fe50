#pragma once
#include <QDialog>

#include <cstdint>

class Clock;
class ClockTimer;
class QLineEdit;

// The countdown shown when a run ends with shutdown on: about ten seconds to
// cancel. "立即关机" and the end of the countdown accept; "取消", Escape and
// the close box reject. The count follows the seconds of the program's clock
// (g_appClock when the dialog is made), which the main window's one-second
// timer advances; the dialog's own timer runs on that clock too. Object names
// for tests: labelNotice, editSeconds, btnCancel, btnShutdownNow, timerCountdown.
class CShutdownPromptDlg : public QDialog {
    Q_OBJECT
public:
    explicit CShutdownPromptDlg(QWidget* parent = nullptr);

    // One step of TIMER_COUNTDOWN: shows the seconds left, or accepts once
    // more than ten seconds have passed on the program clock.
    void OnCountdownTick();

private:
    Clock& m_clock;
    std::int64_t m_nCountdownStart = 0;
    QLineEdit* m_editSeconds = nullptr;
    ClockTimer* m_timerCountdown = nullptr;
};

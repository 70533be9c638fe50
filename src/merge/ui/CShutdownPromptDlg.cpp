/*
 * Builds the shutdown countdown dialog: a notice, a read-only seconds field, cancel and
 * shutdown-now buttons, and a one-second timer on the program clock. Each tick works out the
 * seconds left from the clock's reading instead of counting ticks, so a late or missed tick does
 * not stretch the countdown. Past ten seconds the timer stops and the dialog accepts.
 */
#include "merge/ui/CShutdownPromptDlg.h"

#include "common/AppClock.h"
#include "controls/ui/DialogUnits.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kCountdownSeconds = 10;
constexpr std::chrono::milliseconds kTick{1000};


QPushButton* Button(QWidget* owner, const QString& text, const QString& name)
{
    auto* button = new QPushButton(text, owner);
    button->setObjectName(name);
    // The minimum width is in dialog units of the owner's font, so the buttons grow with the font.
    button->setMinimumWidth(DialogUnits(owner->font()).X(50));
    return button;
}
}

CShutdownPromptDlg::CShutdownPromptDlg(QWidget* parent)
    : QDialog(parent), m_clock(*g_appClock)
{
    setWindowTitle(QStringLiteral("关机提醒"));
    const DialogUnits du(font());

    auto* notice = new QLabel(QStringLiteral("合并任务已经全部完成，软件将在以下时间内关机，按取消按钮取消。"), this);
    notice->setObjectName(QStringLiteral("labelNotice"));

    m_editSeconds = new QLineEdit(QString::number(kCountdownSeconds), this);
    m_editSeconds->setObjectName(QStringLiteral("editSeconds"));
    m_editSeconds->setReadOnly(true);
    m_editSeconds->setFixedWidth(du.X(40));
    auto* secondsLine = new QHBoxLayout;
    secondsLine->addStretch(1);
    secondsLine->addWidget(new QLabel(QStringLiteral("软件将在"), this));
    secondsLine->addWidget(m_editSeconds);
    secondsLine->addWidget(new QLabel(QStringLiteral("秒后关机！"), this));
    secondsLine->addStretch(1);

    QPushButton* cancel = Button(this, QStringLiteral("取消"), QStringLiteral("btnCancel"));
    QPushButton* now = Button(this, QStringLiteral("立即关机"), QStringLiteral("btnShutdownNow"));
    now->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(now);

    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(du.X(18), 16, du.X(18), 12);
    layout->setSpacing(14);
    layout->addWidget(notice);
    layout->addLayout(secondsLine);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(now, &QPushButton::clicked, this, &QDialog::accept);

    m_timerCountdown = new ClockTimer(m_clock, this);
    m_timerCountdown->setObjectName(QStringLiteral("timerCountdown"));
    connect(m_timerCountdown, &ClockTimer::Timeout, this, &CShutdownPromptDlg::OnCountdownTick);
    m_timerCountdown->Start(kTick);
    // Elapsed time is measured in whole clock seconds from this reading.
    m_nCountdownStart = m_clock.Seconds();
}

void CShutdownPromptDlg::OnCountdownTick()
{
    const std::int64_t elapsed = m_clock.Seconds() - m_nCountdownStart;
    // Elapsed 0 to 10 shows 10 down to 0, so elapsed 3 reads 7; accepting waits for elapsed 11,
    // which leaves 0 on screen for a whole tick.
    if (elapsed <= kCountdownSeconds) {
        m_editSeconds->setText(QString::number(kCountdownSeconds - elapsed));
        return;
    }
    // Stopping the timer first keeps further ticks from running while the dialog closes.
    m_timerCountdown->Stop();
    accept();
}

/*
 * Tests the end-of-merge shutdown prompt: its texts and widgets, a countdown driven by the program
 * clock, and which ways of leaving the prompt lead to a power-off request. The fixture swaps the
 * power-off handler for a counter and installs a held manual clock as the program clock, so time
 * moves only when a test calls Advance. Tests either tick the dialog by hand through
 * OnCountdownTick, or let OnShutdownPrompt show it modally via RunPromptAndThen and act on it from
 * a polling timer.
 */
#include "common/AppClock.h"
#include "common/Clock.h"
#include "merge/ui/CShutdownPromptDlg.h"
#include "merge/ui/ShutdownSystem.h"
#include "platform/PowerOff.h"
#include "support/Pump.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace std::chrono_literals;

namespace {

// Counts power-off requests instead of sending them; the dialogs count on a
// manual clock that stands until the test moves it.
class ShutdownPromptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetPowerOffHandlerForTesting([this] { ++powerOffs; });
    }
    void TearDown() override
    {
        // Outside a test the handler fails any request, so a stray power-off is reported instead
        // of being counted.
        SetPowerOffHandlerForTesting([] { ADD_FAILURE() << "a test reached the real power-off request"; });
    }

    // Runs OnShutdownPrompt and, once its dialog is up, acts on it.
    void RunPromptAndThen(const std::function<void(CShutdownPromptDlg*)>& act)
    {
        bool acted = false;
        QTimer poll;
        // OnShutdownPrompt returns only once the dialog has closed, so the action runs from this
        // timer, which looks for the modal dialog every 10 ms; acted keeps the action to a single
        // run.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<CShutdownPromptDlg*>(QApplication::activeModalWidget());
            if (!dlg || acted)
                return;
            acted = true;
            act(dlg);
        });
        poll.start(10);
        OnShutdownPrompt(nullptr);
        EXPECT_TRUE(acted) << "the prompt did not appear";
    }

    static QString SecondsShown(const CShutdownPromptDlg& dlg)
    {
        return dlg.findChild<QLineEdit*>(QStringLiteral("editSeconds"))->text();
    }

    int powerOffs = 0;
    ManualClock clock{ManualClock::Pace::Held};
    // Held pace means the clock stands until Advance. ScopedAppClock makes it the program clock,
    // and because members are destroyed in reverse order, the program clock is restored before the
    // manual clock goes.
    ScopedAppClock programClock{clock};
};

TEST_F(ShutdownPromptTest, ShowsTheNoticeTheCountAndTheButtons)
{
    CShutdownPromptDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("关机提醒"));
    EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("labelNotice"))->text(),
              QStringLiteral("合并任务已经全部完成，软件将在以下时间内关机，按取消按钮取消。"));
    QStringList labels;
    for (const QLabel* label : dlg.findChildren<QLabel*>())
        labels << label->text();
    // The first label is the notice; the rest must be the two words around the seconds field, in
    // this order.
    EXPECT_EQ(labels.mid(1), (QStringList{QStringLiteral("软件将在"), QStringLiteral("秒后关机！")}));
    auto* seconds = dlg.findChild<QLineEdit*>(QStringLiteral("editSeconds"));
    EXPECT_EQ(seconds->text(), QStringLiteral("10"));
    EXPECT_TRUE(seconds->isReadOnly());
    auto* cancel = dlg.findChild<QPushButton*>(QStringLiteral("btnCancel"));
    auto* now = dlg.findChild<QPushButton*>(QStringLiteral("btnShutdownNow"));
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    EXPECT_EQ(now->text(), QStringLiteral("立即关机"));
    EXPECT_TRUE(now->isDefault());
    auto* timer = dlg.findChild<ClockTimer*>(QStringLiteral("timerCountdown"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->IsActive());
    // Ticks come every second, but the count shown follows the clock, not the number of ticks.
    EXPECT_EQ(timer->Interval(), 1000ms);
}

TEST_F(ShutdownPromptTest, CountsDownWithTheProgramClockAndEndsAfterTenSeconds)
{
    CShutdownPromptDlg dlg;
    dlg.show();
    for (int elapsed = 0; elapsed <= 10; ++elapsed) {
        dlg.OnCountdownTick();
        EXPECT_EQ(SecondsShown(dlg), QString::number(10 - elapsed));
        EXPECT_TRUE(dlg.isVisible()) << elapsed;
        // Each tick shows ten minus the whole seconds passed. The last step is 999 ms, so the
        // clock stands at 10.999 s with 0 shown.
        clock.Advance(elapsed < 10 ? 1s : 999ms);
    }
    dlg.OnCountdownTick(); // a tick within the same second of the clock changes nothing
    EXPECT_TRUE(dlg.isVisible());
    clock.Advance(1ms);
    dlg.OnCountdownTick();
    // At 11 s the dialog closes as accepted, so 0 stays on show for a full second.
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(ShutdownPromptTest, EachWayOutAndItsPowerOff)
{
    struct Case {
        const char* name;
        std::function<void(CShutdownPromptDlg*)> act;
        int expectedPowerOffs;
    };
    // Builds an action that clicks the button with the given object name.
    auto click = [](const char* button) {
        return [button](CShutdownPromptDlg* dlg) { dlg->findChild<QPushButton*>(QString::fromLatin1(button))->click(); };
    };
    const Case cases[] = {
        {"shut down now", click("btnShutdownNow"), 1},
        {"cancel", click("btnCancel"), 0},
        {"escape", [](CShutdownPromptDlg* dlg) { QTest::keyClick(dlg, Qt::Key_Escape); }, 0},
        {"enter takes the default button", [](CShutdownPromptDlg* dlg) { QTest::keyClick(dlg, Qt::Key_Return); }, 1},
        {"close box", [](CShutdownPromptDlg* dlg) { dlg->close(); }, 0},
        {"countdown runs out",
         [this](CShutdownPromptDlg* dlg) {
             // With 11 s passed, the next tick ends the countdown and asks for a power-off.
             clock.Advance(11s);
             dlg->OnCountdownTick();
         },
         1},
        {"cancel at zero",
         [this, click](CShutdownPromptDlg* dlg) {
             // At exactly 10 s the count shows 0 but the dialog stays open, so cancel still
             // prevents the power-off.
             clock.Advance(10s);
             dlg->OnCountdownTick();
             EXPECT_EQ(SecondsShown(*dlg), QStringLiteral("0"));
             click("btnCancel")(dlg);
         },
         0},
    };
    for (const Case& c : cases) {
        // Reset for each case, since all cases share one fixture.
        powerOffs = 0;
        RunPromptAndThen(c.act);
        EXPECT_EQ(powerOffs, c.expectedPowerOffs) << c.name;
    }
}

// The dialog's own timer runs on the program's clock: ticks come with its
// seconds, and after the eleventh the computer is asked to power off.
TEST_F(ShutdownPromptTest, TheDialogsOwnTimerEndsTheCountdown)
{
    RunPromptAndThen([this](CShutdownPromptDlg* dlg) {
        clock.Advance(3s);
        // After 3 s, waiting for 7 proves the dialog's own timer ticked; no timeout is needed
        // because the held clock cannot run on. The 8 s after that make 11 s, and the next tick
        // ends the countdown.
        PumpUntil([&] { return SecondsShown(*dlg) == QStringLiteral("7"); }, std::numeric_limits<int>::max());
        clock.Advance(8s);
    });
    EXPECT_EQ(powerOffs, 1);
}

} // namespace

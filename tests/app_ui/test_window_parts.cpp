/*
 * Exercises the application's widgets and run bookkeeping with Qt's test tools and GoogleTest. It
 * covers CButtonST hover and key handling, the CExplorer_home link ticker, the about box and its
 * CHyperLink targets, and ElidedLineEdit's middle elision. It also covers Qt translation loading,
 * RunProgress counts with the tray messages, and closing of modal dialogs. Tests that must observe
 * side effects swap the global DesktopOpen or MessageBoxes handler for a capturing lambda and
 * clear it again before returning. Tests that depend on geometry, focus or visibility show a real
 * window and wait until it is exposed or active.
 */
#include "app/ui/CAboutDlg.h"
#include "app/ui/CExplorer_home.h"
#include "app/ProductInfo.h"
#include "app/ui/CVellumarkApp.h"
#include "app/RunProgress.h"
#include "joblist/JobStore.h"
#include "app/ui/TrayController.h"
#include "joblist/JobListModel.h"
#include "platform/ui/MessageBoxes.h"
#include "controls/ui/CButtonST.h"
#include "controls/ui/CHyperLink.h"
#include "controls/ui/ElidedLineEdit.h"
#include "platform/ui/DesktopOpen.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

// Every channel rises by the same amount: 30, capped by the room left in the brightest channel. At
// 240 the room is 15, so 240 becomes 255. At 100/150/200 there is room for 30, giving 130/180/230.
// At 250 the room is 5, so 10/250/0 becomes 15/255/5. A 255 channel leaves no room, so pure red
// stays unchanged.
TEST(CButtonST, HoverRaisesEveryChannelByTheSameAmountUpToThirtyWithoutPassing255)
{
    struct Case {
        QColor normal, hover;
    } cases[] = {
        {QColor(240, 240, 240), QColor(255, 255, 255)},
        {QColor(100, 150, 200), QColor(130, 180, 230)},
        {QColor(10, 250, 0), QColor(15, 255, 5)},
        {QColor(255, 0, 0), QColor(255, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CButtonST::HoverColor(c.normal), c.hover) << c.normal.name().toStdString();
}

TEST(CButtonST, TracksTheMouseForItsHoverLook)
{
    CButtonST button(QIcon(), QStringLiteral("开始合并"));
    button.show();
    // The enter event is sent directly, so the result does not depend on where the real pointer
    // is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.IsHovered());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.IsHovered());
}

TEST(CExplorer_home, TakesItsBackgroundFromTheAddressAndCyclesItsEntries)
{
    CExplorer_home banner;
    banner.resize(250, 20);
    // The part after '#' is read as a hex RGB background colour, so F0A00B gives red F0, green A0
    // and blue 0B.
    banner.Navigate(QStringLiteral("res:///opt/vellumark/vellumark/176#F0A00B"));
    EXPECT_EQ(banner.BackgroundColor(), QColor(0xF0, 0xA0, 0x0B));
    ASSERT_GE(banner.Entries().size(), 2);
    for (const auto& entry : banner.Entries())
        EXPECT_TRUE(DesktopOpen::IsWebLink(entry.link)) << entry.link.toStdString();
    // Cycling starts at entry 0, and after Entries().size() steps in all it is back at 0.
    EXPECT_EQ(banner.CurrentEntry(), 0);
    banner.ShowNextEntry();
    EXPECT_EQ(banner.CurrentEntry(), 1);
    for (int i = 1; i < banner.Entries().size(); ++i)
        banner.ShowNextEntry();
    EXPECT_EQ(banner.CurrentEntry(), 0) << "the ticker starts over after the last entry";

    // A fragment that is not hex leaves the background at the palette's Window colour.
    banner.Navigate(QStringLiteral("res:///x/176#nothex"));
    EXPECT_EQ(banner.BackgroundColor(), banner.palette().color(QPalette::Window));
}

TEST(CExplorer_home, ParsesOnlyLinkElements)
{
    // Only anchor elements become entries, whatever the case of the tag or attribute. Each entry
    // keeps the anchor text and its href, and the paragraph and bare text produce nothing.
    const auto entries = CExplorer_home::ParseEntries(
        QStringLiteral("<p>x</p><a href=\"https://a.example/\">一</a> text <A HREF=\"http://b.example/x\">二</A>"));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].text, QStringLiteral("一"));
    EXPECT_EQ(entries[1].link, QStringLiteral("http://b.example/x"));
}

TEST(CAboutDlg, ShowsTheProductTitleAndItsThreeLinks)
{
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于 Vellumark"));
    auto* title = about.findChild<QLabel*>(QStringLiteral("aboutTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), ProductInfo::Title());
    // Each link is checked for both its label and the ProductInfo URL it opens, so a swapped pair
    // fails.
    EXPECT_EQ(about.WebPageLink()->text(), QStringLiteral("访问Qorrin"));
    EXPECT_EQ(about.WebPageLink()->GetURL(), ProductInfo::HelpPageUrl());
    EXPECT_EQ(about.ContactLink()->text(), QStringLiteral("QQ联系"));
    EXPECT_EQ(about.ContactLink()->GetURL(), ProductInfo::SupportContactUrl());
    EXPECT_EQ(about.MakerSiteLink()->text(), QStringLiteral("Email联系"));
    EXPECT_EQ(about.MakerSiteLink()->GetURL(), ProductInfo::MakerSiteUrl());
}

TEST(CButtonST, EnterAndReturnPressTheFocusedButton)
{
    // Return and keypad Enter click the button once each, while Control+Return and a letter key do
    // not click it.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int clicks;
    } cases[] = {{Qt::Key_Return, Qt::NoModifier, 1}, {Qt::Key_Enter, Qt::KeypadModifier, 1},
                 {Qt::Key_Return, Qt::ControlModifier, 0}, {Qt::Key_A, Qt::NoModifier, 0}};
    for (const auto& c : cases) {
        // A fresh button per case makes each spy count from zero.
        CButtonST button(QIcon(), QStringLiteral("导出"));
        QSignalSpy clicked(&button, &QPushButton::clicked);
        QTest::keyClick(&button, c.key, c.modifiers);
        EXPECT_EQ(clicked.count(), c.clicks) << c.key;
    }
}

TEST(CExplorer_home, TicksOnlyWhileItCanBeSeenAndRestsBetweenEntries)
{
    QWidget window;
    auto* banner = new CExplorer_home(&window);
    banner->setGeometry(0, 0, 2000, 20); // every entry fits: nothing slides sideways
    banner->Navigate(QStringLiteral("res:///x/176#FFFFFF"));
    // The ticker stays idle until its window is shown, even though it already has entries.
    EXPECT_FALSE(banner->IsTicking()) << "not shown yet";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(banner->IsTicking());
    banner->ShowNextEntry();
    // Stepping starts a slide that must end within three seconds while ticking goes on.
    EXPECT_TRUE(banner->IsAnimating());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !banner->IsAnimating(); }, 3000)) << "repaints after the slide ended";
    EXPECT_TRUE(banner->IsTicking());

    // Hiding stops both ticking and any slide. Showing again restarts ticking, and minimising
    // counts as not visible.
    window.hide();
    EXPECT_FALSE(banner->IsTicking());
    EXPECT_FALSE(banner->IsAnimating());
    window.show();
    EXPECT_TRUE(banner->IsTicking());
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(banner->IsTicking());
    window.setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(banner->IsTicking());
}

TEST(CExplorer_home, WidensToItsWidestEntryWhereThereIsRoomAndShrinksWhereThereIsNot)
{
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    row->addStretch(1);
    auto* banner = new CExplorer_home(&window);
    row->addWidget(banner);
    // The test only works if some entry is wider than this preferred width of 60, which the
    // assertion below guards.
    banner->SetPreferredSize(QSize(60, 20));
    banner->Navigate(QStringLiteral("res:///x/176#FFFFFF"));
    int widest = 0;
    for (const auto& entry : banner->Entries())
        widest = std::max(widest, banner->fontMetrics().horizontalAdvance(entry.text));
    ASSERT_GT(widest, 60) << "some entry must be wider than the preferred box for this test";

    // With 400 spare pixels the banner reaches the widest entry but stays within 40 of it, leaving
    // the rest to the stretch.
    window.resize(widest + 400, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_GE(banner->width(), widest) << "every entry shows whole when there is room";
    EXPECT_LT(banner->width(), widest + 40) << "the rest of the room stays with the stretch";

    // In a 100-pixel window the banner falls below the widest entry but not below 30, half the
    // preferred 60.
    window.resize(100, 40);
    QApplication::processEvents();
    EXPECT_LT(banner->width(), widest) << "a narrow window still shrinks the banner";
    EXPECT_GE(banner->width(), 30) << "down to half its preferred width";
}

TEST(ElidedLineEdit, LongTextKeepsItsStartAndEndInViewAndIsWholeInTheTooltip)
{
    const QString shortText = QStringLiteral("合并已全部结束");
    const QString longText = QStringLiteral("开始合并 /home/user/文档/一个很长很长的目录名称/另一个很长的子目录/最后一层目录 完成");
    const struct {
        const char* what;
        QString text;
        int width;
        bool elided;
    } cases[] = {
        {"short text in a wide line", shortText, 400, false},
        {"long text in a wide line", longText, 2000, false},
        {"long text in a narrow line", longText, 200, true},
    };
    QWidget window;
    auto* edit = new ElidedLineEdit(&window);
    edit->setReadOnly(true);
    // A second line edit takes focus, so the checks run on an unfocused ElidedLineEdit.
    auto* other = new QLineEdit(&window);
    other->move(0, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    other->setFocus();
    for (const auto& c : cases) {
        edit->resize(c.width, edit->sizeHint().height());
        edit->setText(c.text);
        // text() always keeps the full string; only ShownText() is shortened.
        EXPECT_EQ(edit->text(), c.text) << c.what;
        EXPECT_EQ(edit->IsElided(), c.elided) << c.what;
        const QString shown = edit->ShownText();
        if (c.elided) {
            // The full text moves to the tooltip only when the line is cut, and otherwise the
            // tooltip stays empty.
            EXPECT_EQ(edit->toolTip(), c.text) << c.what;
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << c.what;
            // The ellipsis sits inside the shown text: what precedes it must be a prefix of the
            // full text and what follows it a suffix. The shown text must also fit the width in
            // the widget's font.
            EXPECT_TRUE(c.text.startsWith(shown.section(QChar(0x2026), 0, 0)) && !shown.startsWith(QChar(0x2026)))
                << c.what << ": the start stays";
            EXPECT_TRUE(c.text.endsWith(shown.section(QChar(0x2026), 1)) && !shown.endsWith(QChar(0x2026)))
                << c.what << ": the end stays";
            EXPECT_LE(edit->fontMetrics().horizontalAdvance(shown), c.width) << c.what;
        } else {
            EXPECT_EQ(shown, c.text) << c.what;
            EXPECT_TRUE(edit->toolTip().isEmpty()) << c.what;
        }
        edit->grab(); // paints the elided and the plain line alike without fault
    }
    // Widening alone, with no new text, must clear the tooltip.
    edit->setText(longText);
    edit->resize(2000, edit->height());
    EXPECT_TRUE(edit->toolTip().isEmpty()) << "widening the line takes the tooltip away";
}

TEST(CAboutDlg, TabReachesTheLinksAndEnterOpensThem)
{
    QList<QUrl> opened;
    DesktopOpen::SetHandlerForTesting([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    CAboutDlg about;
    about.show();
    about.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    QSet<QWidget*> reached;
    // The set gathers every widget that holds focus during eight Tab presses, and each of the
    // three links must be among them.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    for (CHyperLink* link : {about.WebPageLink(), about.ContactLink(), about.MakerSiteLink()})
        EXPECT_TRUE(reached.contains(link)) << link->text().toStdString();
    about.ContactLink()->setFocus();
    // Return on the focused contact link opens only its support URL and keeps the dialog shown.
    QTest::keyClick(about.ContactLink(), Qt::Key_Return);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(ProductInfo::SupportContactUrl())});
    EXPECT_TRUE(about.isVisible()) << "Enter on a link opens it and leaves the box open";
    // The hook is cleared because its lambda refers to a list that ends with this test.
    DesktopOpen::SetHandlerForTesting({});
}

TEST(CHyperLink, TargetThatCannotBeOpenedIsNamedInAWarning)
{
    QList<MessageBoxes::Request> boxes;
    MessageBoxes::SetHandlerForTesting([&](const MessageBoxes::Request& r) {
        boxes.push_back(r);
        return true;
    });
    // The opener always fails, so each OpenLink call returns false.
    DesktopOpen::SetHandlerForTesting([](const QUrl&) { return false; });
    // Enabled links to a web URL or a file URL each raise one warning, while a disabled link
    // raises none.
    const struct {
        QString url;
        bool enabled;
        int warnings;
    } cases[] = {{QStringLiteral("https://vellumark.example/"), true, 1},
                 {QStringLiteral("file:///etc/passwd"), true, 1},
                 {QStringLiteral("https://vellumark.example/"), false, 0}};
    for (const auto& c : cases) {
        boxes.clear();
        CHyperLink link(QStringLiteral("访问"), c.url);
        link.setEnabled(c.enabled);
        EXPECT_FALSE(link.OpenLink());
        ASSERT_EQ(boxes.size(), c.warnings) << c.url.toStdString();
        if (c.warnings) {
            EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Warning);
            // The warning text must name the URL that could not be opened.
            EXPECT_TRUE(boxes[0].text.contains(c.url)) << boxes[0].text.toStdString();
        }
    }
    DesktopOpen::SetHandlerForTesting({});
    // Both hooks are cleared because the message-box lambda refers to the local list.
    MessageBoxes::SetHandlerForTesting({});
}

TEST(CVellumarkApp, QtsOwnDialogTextsAreChinese)
{
    ASSERT_TRUE(CVellumarkApp::InstallQtTranslation()) << "qtbase_zh_CN is missing";
    for (const auto& [context, text] : {std::pair{"QFileDialog", "Look in:"}, std::pair{"QPlatformTheme", "Cancel"},
                                        std::pair{"QPlatformTheme", "&Yes"}, std::pair{"QFileDialog", "Save As"}}) {
        // Each pair is a Qt context and its English source text, and text that comes back
        // unchanged means the catalogue lacks it.
        const QString translated = QCoreApplication::translate(context, text);
        EXPECT_NE(translated, QString::fromLatin1(text)) << context << " " << text;
    }
}

TEST(RunProgress, CountsTheJobsOfTheRunFromTheirStatuses)
{
    JobStore model;
    // Only the three waiting jobs belong to the run, so Total is 3. The rows already succeeded,
    // already processed or still processing are left out, which is why succeeded counts only the
    // run's own success.
    for (const char* status : {"处理成功", "等待", "等待", "等待", "已经处理", "处理中"})
        model.InsertJob(QStringLiteral("n"), QStringLiteral("/p"), QString(), JobState::FromText(QString::fromUtf8(status)));
    RunProgress run;
    run.Start(model);
    EXPECT_EQ(run.Total(), 3);
    EXPECT_EQ(run.Done(model), 0);

    // Processing and a 40 percent progress leave every count at 0. Success on row 1 makes done 1,
    // and failure on row 2 makes done 2. The already-processed status on row 3 counts as skipped,
    // making done 3.
    const struct {
        int row;
        const char* status;
        int done, succeeded, skipped, failed;
    } steps[] = {{1, "处理中", 0, 0, 0, 0},
                 {1, "完成:40%", 0, 0, 0, 0},
                 {1, "处理成功", 1, 1, 0, 0},
                 {2, "处理失败", 2, 1, 0, 1},
                 {3, "已经处理", 3, 1, 1, 1}};
    for (const auto& s : steps) {
        model.SetState(s.row, JobState::FromText(QString::fromUtf8(s.status)));
        const RunProgress::Counts ended = run.Ended(model);
        EXPECT_EQ(run.Done(model), s.done) << s.status;
        EXPECT_EQ(ended.succeeded, s.succeeded) << s.status;
        EXPECT_EQ(ended.skipped, s.skipped) << s.status;
        EXPECT_EQ(ended.failed, s.failed) << s.status;
    }
    model.RemoveRows({0}); // a row finished before the run is deleted: no negative counts
    EXPECT_EQ(run.Ended(model).succeeded, 0);
    // The ended message lists succeeded, already processed and failed, separated by two spaces.
    EXPECT_EQ(TrayController::RunEndedMessage(4, 2, 1), QStringLiteral("处理成功:4  已经处理:2  处理失败:1"));
}

TEST(RunProgress, AStoppedRunCountsTheJobsItLeftUnfinishedAndTheNextRunStartsUnstopped)
{
    JobStore model;
    for (const char* status : {"等待", "等待", "等待"})
        model.InsertJob(QStringLiteral("n"), QStringLiteral("/p"), QString(), JobState::FromText(QString::fromUtf8(status)));
    RunProgress run;
    run.Start(model);
    // Row 0 succeeds and row 1 stops at 40 percent, leaving row 2 waiting.
    model.SetState(0, JobState::Succeeded());
    model.SetState(1, JobState::StoppedAt(JobState::Counting(40)));
    EXPECT_FALSE(run.WasStopped());
    run.Stop();
    EXPECT_TRUE(run.WasStopped());
    EXPECT_EQ(run.Unfinished(model), 2) << "the interrupted job and the one still waiting";
    // The stopped message appends the unfinished count after the three ended counts.
    EXPECT_EQ(TrayController::RunStoppedMessage(1, 0, 0, 2), QStringLiteral("处理成功:1  已经处理:0  处理失败:0  未完成:2"));
    // Starting again clears the stopped flag, and the new run reports 1 unfinished job on the same
    // model.
    run.Start(model);
    EXPECT_FALSE(run.WasStopped());
    EXPECT_EQ(run.Unfinished(model), 1);
}

// A close signal ends the modal window first. A dialog that refuses a cancel
// (the update notice while its Cancel is disabled) must still go, or the close
// waits for it for ever.
TEST(CVellumarkApp, CancelModalWindowEndsADialogThatRefusesReject)
{
    struct Stubborn : QDialog {
        // The empty override makes the dialog ignore every cancel made through reject.
        void reject() override {}
    };
    for (const bool refuses : {false, true}) {
        SCOPED_TRACE(refuses ? "refuses reject" : "plain");
        std::unique_ptr<QDialog> dialog = refuses ? std::make_unique<Stubborn>() : std::make_unique<QDialog>();
        dialog->setModal(true);
        dialog->show();
        ASSERT_EQ(QApplication::activeModalWidget(), dialog.get());
        // The call returns true after ending the active modal window. The window must then be
        // hidden with a Rejected result, even when reject does nothing.
        EXPECT_TRUE(CVellumarkApp::CancelModalWindow());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_FALSE(CVellumarkApp::CancelModalWindow()) << "no modal window is left";
    }
}

/*
 * Drives the sortable list view over a job list with real mouse and key events and with direct
 * calls to the JobListActions slots. A fixture shows the view and records every message box and
 * desktop-open request instead of showing or running them. It answers each confirmation from
 * `answer` and counts finished clears in `cleared`. Rows come in through AddRows, which registers
 * each row's folder and presents the rows at once. The tests check sort order and header arrows,
 * tick rules, kept selection, confirmation texts, opened URLs, status-line text, keyboard focus,
 * fitted column widths, the requeue menu entry and which screen regions get repainted.
 */
#include "app/ActivityLog.h"
#include "app/StatusLine.h"
#include "joblist/JobList.h"
#include "joblist/ui/CListCtrl_SortItemsEx.h"
#include "joblist/ui/JobListActions.h"
#include "platform/ui/DesktopOpen.h"
#include "platform/ui/MessageBoxes.h"
#include "support/TestDirs.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

// Lets gtest print QString values in failure messages as quoted text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {
// Name and status are UTF-8 literals; the status is parsed with JobState::FromText.
struct Row {
    const char* name;
    const char* status;
};

// A shown list view over a job list, with every box and shell request recorded.
class ListViewTest : public ::testing::Test {
protected:
    // The model is set before the actions are built and the view is exposed before any test sends
    // events to it.
    void SetUp() override
    {
        view.setModel(jobs.Model());
        // The callback counts finished clears in `cleared`; tests use it to see whether a clear
        // went through.
        actions = std::make_unique<JobListActions>(&view, &view, jobs, status, [this] { ++cleared; });
        view.resize(800, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // Every box is recorded and answered with `answer`, so a test picks confirm or cancel by
        // setting it before the action.
        MessageBoxes::SetHandlerForTesting([this](const MessageBoxes::Request& r) {
            boxes.push_back(r);
            return answer;
        });
        // Records each URL and reports success; one test installs a handler that fails instead.
        DesktopOpen::SetHandlerForTesting([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }
    // Removes the handlers installed in SetUp, which capture this fixture.
    void TearDown() override
    {
        MessageBoxes::SetHandlerForTesting({});
        DesktopOpen::SetHandlerForTesting({});
    }

    // For each row, registers folder "/in/name", inserts the job with that path and output
    // "/out/name.pdf", then presents so the view holds the rows right away.
    void AddRows(const std::vector<Row>& rows)
    {
        for (const Row& r : rows) {
            const QString name = QString::fromUtf8(r.name);
            // The folder is registered so delete and clear tests can check that it is forgotten
            // again.
            jobs.TryAddFolder("/in/" + name);
            jobs.InsertJob(name, "/in/" + name, "/out/" + name + ".pdf", JobState::FromText(QString::fromUtf8(r.status)));
        }
        jobs.Model()->Present();
    }
    QStringList Column(int column)
    {
        QStringList out;
        for (int row = 0; row < jobs.Model()->rowCount(); ++row)
            out << jobs.Model()->Cell(row, column);
        return out;
    }
    std::vector<bool> Ticks()
    {
        std::vector<bool> out;
        for (int row = 0; row < jobs.Model()->rowCount(); ++row)
            out.push_back(jobs.Model()->IsTicked(row));
        return out;
    }
    // Replaces the selection with whole rows, selected through each row's first cell.
    void Select(std::initializer_list<int> rows)
    {
        view.selectionModel()->clearSelection();
        for (int row : rows)
            view.selectionModel()->select(jobs.Model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // What the window system delivers for a double click: a click, a second
    // press with its double-click event, and a release.
    void DoubleClick(const QPoint& at)
    {
        // The leading click and press match the event sequence real input produces before the
        // double-click event.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, at);
    }
    void ClickHeader(int column)
    {
        QHeaderView* header = view.horizontalHeader();
        // The position is taken relative to the header's viewport, so a scrolled header still gets
        // clicked in the middle of the section.
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }

    // Gives the module directory in which a run log would appear; one test checks that none does.
    TempModuleDir module;
    JobList jobs;
    StatusLine status;
    // Members are destroyed in reverse order, so actions go before the view and the view before
    // jobs and its model.
    CListCtrl_SortItemsEx view;
    std::unique_ptr<JobListActions> actions;
    std::vector<MessageBoxes::Request> boxes;
    std::vector<QUrl> opened;
    bool answer = true;
    int cleared = 0;
};
} // namespace

// Default widths are 210, 225, 225 and 70, there is no row header, and there is no sort column or
// arrow yet.
TEST_F(ListViewTest, ViewIsSetUpLikeTheJobList)
{
    EXPECT_EQ(view.columnWidth(0), 210);
    EXPECT_EQ(view.columnWidth(1), 225);
    EXPECT_EQ(view.columnWidth(2), 225);
    EXPECT_EQ(view.columnWidth(3), 70);
    EXPECT_FALSE(view.verticalHeader()->isVisible());
    EXPECT_EQ(view.selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(view.SortCol(), -1);
    EXPECT_FALSE(view.SortAscending());
    EXPECT_EQ(view.Header()->ArrowSection(), -1);
}

// A first click on a column sorts ascending with the arrow pointing down, a repeated click
// reverses the order, and a click on another column starts ascending again.
TEST_F(ListViewTest, HeaderClicksSortAscendingThenReverseWithADownwardMarkForAscending)
{
    AddRows({{"b", "处理成功"}, {"B", "等待"}, {"a", "处理失败"}, {"C", "等待"}});
    const QStringList statusAsc = {"处理失败", "处理成功", "等待", "等待"}; // code-unit order
    QStringList statusDesc = statusAsc;
    std::reverse(statusDesc.begin(), statusDesc.end());

    // A real click also moves focus to the list.
    ClickHeader(3); // a real click reaches OnColumnClick
    EXPECT_TRUE(view.hasFocus());
    EXPECT_EQ(Column(COL_STATUS), statusAsc);
    EXPECT_EQ(view.Header()->ArrowSection(), 3);
    EXPECT_TRUE(view.Header()->ArrowPointsDown());

    view.OnColumnClick(3);
    EXPECT_EQ(Column(COL_STATUS), statusDesc);
    EXPECT_FALSE(view.Header()->ArrowPointsDown());

    view.OnColumnClick(3);
    EXPECT_EQ(Column(COL_STATUS), statusAsc);
    EXPECT_TRUE(view.Header()->ArrowPointsDown());

    // Ordinal order puts the capitals first: B, C, a, b.
    view.OnColumnClick(0); // another column: ascending first, case-sensitive
    EXPECT_EQ(Column(COL_NAME), (QStringList{"B", "C", "a", "b"}));
    EXPECT_EQ(view.Header()->ArrowSection(), 0);
    EXPECT_TRUE(view.SortAscending());
    // Whole rows move: each path still belongs to its name.
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(jobs.Model()->Cell(row, COL_PATH), "/in/" + jobs.Model()->Cell(row, COL_NAME));
}

// The selected row "c" moves from row 0 to row 2 when sorted, and the selection goes with it.
TEST_F(ListViewTest, SelectionMovesWithItsRowWhenSorted)
{
    AddRows({{"c", "等待"}, {"a", "等待"}, {"b", "等待"}});
    Select({0});
    view.OnColumnClick(0);
    const QModelIndexList selected = view.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(jobs.Model()->Cell(selected[0].row(), COL_NAME), "c");
}

// With no row or one row selected, tick and untick act on the whole list; with several rows
// selected, only on those rows (rows 1 and 3 in the third case, rows 0 and 4 in the last).
TEST_F(ListViewTest, TicksFollowTheSelectionRule)
{
    const struct {
        std::initializer_list<int> selected;
        std::vector<bool> before;
        bool tick;
        std::vector<bool> after;
    } cases[] = {
        {{}, {false, true, false, false, false}, true, {true, true, true, true, true}},
        {{2}, {false, false, false, false, false}, true, {true, true, true, true, true}},
        {{1, 3}, {false, false, true, false, false}, true, {false, true, true, true, false}},
        {{}, {true, false, true, true, false}, false, {false, false, false, false, false}},
        {{0, 4}, {true, true, true, true, true}, false, {false, true, true, true, false}},
    };
    AddRows({{"a", "等待"}, {"b", "等待"}, {"c", "等待"}, {"d", "等待"}, {"e", "等待"}});
    for (const auto& c : cases) {
        for (int row = 0; row < 5; ++row)
            jobs.Model()->SetTicked(row, c.before[row]);
        Select(c.selected);
        c.tick ? actions->OnTickAll() : actions->OnUntickAll();
        EXPECT_EQ(Ticks(), c.after);
    }
}

// With at most one row selected, Space toggles the focused row; with several selected it unticks
// them all if every one is ticked, else ticks them all, leaving the focused row alone when it is
// outside them; the selection is kept.
TEST_F(ListViewTest, SpaceTicksTheFocusedRowOrTheSelectedRowsAndKeepsTheSelection)
{
    constexpr bool T = true, F = false;
    const struct {
        const char* what;
        int focusRow, focusColumn;
        std::initializer_list<int> selected;
        std::vector<bool> before;
        std::vector<bool> after;
    } cases[] = {
        {"focus on the tick box", 1, 0, {1}, {F, F, F, F}, {F, T, F, F}},
        {"focus on another cell", 2, 3, {2}, {F, F, F, F}, {F, F, T, F}},
        {"a ticked row is unticked", 2, 1, {2}, {T, F, T, F}, {T, F, F, F}},
        {"focused row with no selection", 3, 2, {}, {F, F, F, F}, {F, F, F, T}},
        {"several selected: all ticked", 0, 2, {0, 2, 3}, {F, T, F, F}, {T, T, T, T}},
        {"several selected, mixed: all end ticked", 1, 0, {0, 1}, {T, F, F, F}, {T, T, F, F}},
        {"several selected, all ticked: all unticked", 1, 1, {1, 3}, {T, T, F, T}, {T, F, F, F}},
        {"focus outside the selected rows", 0, 0, {2, 3}, {F, F, F, T}, {F, F, T, T}},
    };
    AddRows({{"a", "等待"}, {"b", "等待"}, {"c", "等待"}, {"d", "等待"}});
    for (const auto& c : cases) {
        for (int row = 0; row < 4; ++row)
            jobs.Model()->SetTicked(row, c.before[row]);
        // NoUpdate moves the focus without touching the selection, which Select then sets exactly.
        view.selectionModel()->setCurrentIndex(jobs.Model()->index(c.focusRow, c.focusColumn),
                                               QItemSelectionModel::NoUpdate);
        Select(c.selected);
        const QModelIndexList selectedBefore = view.selectionModel()->selectedRows();
        QTest::keyClick(&view, Qt::Key_Space);
        EXPECT_EQ(Ticks(), c.after) << c.what;
        EXPECT_EQ(view.selectionModel()->selectedRows(), selectedBefore) << c.what;
    }
}

// On an empty list, delete and clear each give one warning and ticking all gives none, so three
// calls make two boxes; the clear callback never runs.
TEST_F(ListViewTest, DeleteAndClearOnAnEmptyListOnlyWarn)
{
    actions->OnDeleteTicked();
    actions->OnClearList();
    actions->OnTickAll();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.kind, MessageBoxes::Kind::Warning);
        EXPECT_EQ(box.text, "处理列表为空");
    }
    EXPECT_EQ(cleared, 0);
}

// Delete always asks first; cancelling keeps rows and folders, and confirming removes the ticked
// rows and forgets their folders.
TEST_F(ListViewTest, DeleteAsksThenRemovesTickedRowsAndForgetsTheirFolders)
{
    AddRows({{"a", "等待"}, {"b", "处理中"}, {"c", "等待"}, {"d", "等待"}});

    answer = true; // nothing ticked: asked all the same, nothing deleted
    actions->OnDeleteTicked();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Confirmation);
    EXPECT_EQ(boxes[0].text, "您正在执行删除操作，您确定执行吗？");
    EXPECT_EQ(boxes[0].caption, "删除确认");
    EXPECT_EQ(jobs.Model()->rowCount(), 4);

    jobs.Model()->SetTicked(1, true);
    jobs.Model()->SetTicked(3, true);
    answer = false;
    actions->OnDeleteTicked();
    EXPECT_EQ(jobs.Model()->rowCount(), 4);
    // The cancelled delete left "/in/b" registered, so this call is refused.
    EXPECT_FALSE(jobs.TryAddFolder("/in/b"));

    answer = true;
    actions->OnDeleteTicked();
    EXPECT_EQ(Column(COL_NAME), (QStringList{"a", "c"}));
    // These calls succeed and register the folders again; "/in/a" was never forgotten.
    EXPECT_TRUE(jobs.TryAddFolder("/in/b"));
    EXPECT_TRUE(jobs.TryAddFolder("/in/d"));
    EXPECT_FALSE(jobs.TryAddFolder("/in/a"));
}

// Clear asks first; once confirmed it empties the rows and the folder set, runs the callback once
// and leaves the view with updates enabled.
TEST_F(ListViewTest, ClearAsksThenEmptiesTheListAndTheFolderSet)
{
    AddRows({{"a", "等待"}, {"b", "等待"}});
    answer = false;
    actions->OnClearList();
    EXPECT_EQ(jobs.Model()->rowCount(), 2);
    EXPECT_EQ(cleared, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "您正在执行清空列表操作，您确定执行吗？");
    EXPECT_EQ(boxes[0].caption, "清空列表确认");

    answer = true;
    actions->OnClearList();
    EXPECT_EQ(jobs.Model()->rowCount(), 0);
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(jobs.TryAddFolder("/in/a"));
    EXPECT_TRUE(view.updatesEnabled());
}

// A double click on a cell opens that row's output as a local-file URL with the space kept in it;
// with only two rows, a point 5 pixels above the viewport's bottom hits no row and opens nothing.
TEST_F(ListViewTest, DoubleClickOpensTheRowsOutputAsAFileAndNothingBelowTheRows)
{
    AddRows({{"a", "处理成功"}, {"b b", "处理成功"}});
    const QRect second = view.visualRect(jobs.Model()->index(1, 2));
    DoubleClick(second.center());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/out/b b.pdf"));
    EXPECT_TRUE(opened[0].isLocalFile());

    DoubleClick(QPoint(20, view.viewport()->height() - 5));
    EXPECT_EQ(opened.size(), 1u);
}

// Selecting a row puts its name on the status line; ctrl-clicking gamma again deselects it and
// leaves the text as it was, and no run.log appears after a flush.
TEST_F(ListViewTest, NewlySelectedRowsNameGoesToTheStatusLineWithoutALog)
{
    AddRows({{"alpha", "等待"}, {"beta", "等待"}, {"gamma", "等待"}});
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(jobs.Model()->index(1, 1)).center());
    EXPECT_EQ(status.Text(), "beta");
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      view.visualRect(jobs.Model()->index(2, 1)).center());
    EXPECT_EQ(status.Text(), "gamma");
    // Losing the selection changes nothing.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      view.visualRect(jobs.Model()->index(2, 1)).center());
    EXPECT_EQ(status.Text(), "gamma");
    ASSERT_TRUE(ActivityLog::Flush());
    EXPECT_FALSE(QFileInfo::exists(module.File("run.log")));
}

// From any column, Home goes to row 0 and End to the last row, leaving exactly one row selected.
TEST_F(ListViewTest, HomeAndEndGoToTheFirstAndLastRowFromAnyCell)
{
    AddRows({{"a", "等待"}, {"b", "等待"}, {"c", "等待"}, {"d", "等待"}});
    const struct {
        int fromRow, fromColumn;
        Qt::Key key;
        int expectedRow;
    } cases[] = {{2, 1, Qt::Key_Home, 0}, {0, 3, Qt::Key_End, 3}, {1, 0, Qt::Key_End, 3}, {3, 2, Qt::Key_Home, 0}};
    for (const auto& c : cases) {
        view.setCurrentIndex(jobs.Model()->index(c.fromRow, c.fromColumn));
        QTest::keyClick(&view, c.key);
        EXPECT_EQ(view.currentIndex().row(), c.expectedRow) << c.fromRow << " key " << c.key;
        EXPECT_EQ(view.selectionModel()->selectedRows().size(), 1);
    }
}

// The Delete key shows the same confirmation as the delete action and, once confirmed, removes
// only ticked row "b".
TEST_F(ListViewTest, DeleteKeyAsksLikeTheDeleteButtonThenRemovesTickedRows)
{
    AddRows({{"a", "等待"}, {"b", "等待"}, {"c", "等待"}});
    jobs.Model()->SetTicked(1, true);
    answer = false;
    QTest::keyClick(&view, Qt::Key_Delete);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "您正在执行删除操作，您确定执行吗？");
    EXPECT_EQ(boxes[0].caption, "删除确认");
    EXPECT_EQ(jobs.Model()->rowCount(), 3);

    answer = true;
    QTest::keyClick(&view, Qt::Key_Delete);
    EXPECT_EQ(Column(COL_NAME), (QStringList{"a", "c"}));
    EXPECT_TRUE(jobs.TryAddFolder("/in/b"));
}

// A separate list in a form with a button placed below it checks that Tab moves focus to the
// button and leaves the current cell unchanged.
TEST_F(ListViewTest, TabLeavesTheListInsteadOfWalkingItsCells)
{
    AddRows({{"a", "等待"}, {"b", "等待"}});
    QWidget form;
    auto* list = new CListCtrl_SortItemsEx(&form);
    list->setModel(jobs.Model());
    auto* after = new QPushButton(QStringLiteral("下一个"), &form);
    after->move(0, 320);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    list->setFocus();
    list->setCurrentIndex(jobs.Model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    EXPECT_EQ(list->currentIndex(), jobs.Model()->index(0, 0));
}

// Sixty rows force a vertical scroll bar; at three sizes the fitted columns must sum to the
// viewport's width (the scroll bar excluded), leave no horizontal scroll range, keep the status
// column wider than the widest progress text and keep the path column wider than the name.
TEST_F(ListViewTest, FittedColumnsFillTheWidthBesideTheScrollBarAndKeepRoomForTheStatus)
{
    view.SetFitColumnsToWidth(true);
    // Each call adds one row and presents it.
    for (int i = 0; i < 60; ++i)
        AddRows({{"row", "处理成功"}});
    const QFontMetrics fm(view.font());
    for (const QSize& size : {QSize(800, 300), QSize(400, 200), QSize(1200, 500)}) {
        view.resize(size);
        QApplication::processEvents();
        ASSERT_TRUE(view.verticalScrollBar()->isVisible()) << "the fixture must make the list scroll";
        int total = 0;
        for (int c = 0; c < COL_COUNT; ++c)
            total += view.columnWidth(c);
        EXPECT_EQ(total, view.viewport()->width()) << size.width();
        EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0) << size.width();
        EXPECT_GT(view.columnWidth(COL_STATUS), fm.horizontalAdvance(QStringLiteral("完成:100%"))) << size.width();
        EXPECT_GT(view.columnWidth(COL_PATH), view.columnWidth(COL_NAME)) << "proportions kept";
    }
}

// A failed open gives a warning that names the output path; row "b" has no output, so a double
// click on it neither opens anything nor shows a box.
TEST_F(ListViewTest, OutputThatCannotBeOpenedIsNamedAndRowsWithoutOneAreLeftAlone)
{
    AddRows({{"a", "处理成功"}});
    jobs.InsertJob("b", "/in/b", QString(), JobState::Waiting());
    DesktopOpen::SetHandlerForTesting([this](const QUrl& url) {
        opened.push_back(url);
        return false;
    });
    actions->OnJobDblClk(jobs.Model()->index(0, 1));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Warning);
    EXPECT_TRUE(boxes[0].text.contains("/out/a.pdf")) << boxes[0].text.toStdString();

    actions->OnJobDblClk(jobs.Model()->index(1, 1));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(boxes.size(), 1u);
}

// The list's context menu puts the selected rows back to waiting; the row a
// worker is merging and the rows not selected stay as they are.
TEST_F(ListViewTest, ContextMenuRequeuesTheSelectedRowsNoWorkerHolds)
{
    // A is picked and held at Counting(12), C has a reason and E is left unselected; the requeue
    // entry must reset B, C and D, clear their output and C's reason, and leave A and E as they
    // were without any box.
    AddRows({{"A", "等待"}, {"B", "完成:40%"}, {"C", "处理失败"}, {"D", "处理成功"}, {"E", "处理失败"}});
    const auto held = jobs.PickIfWaiting(0); // a worker is on A right now
    ASSERT_TRUE(held);
    jobs.Store().SetJobState(held->id, JobState::Counting(12));
    jobs.Store().SetJobReason(jobs.Store().IdAt(2), "tolvax: error: /in/C/x.pdf: damaged");
    // Presents so the view shows A's new state before the action runs.
    jobs.Model()->Present();

    QAction* requeue = nullptr;
    // The context menu is built from the view's actions (ActionsContextMenu), so the entry is
    // found by its text.
    for (QAction* action : view.actions())
        if (action->text() == QStringLiteral("重新等待"))
            requeue = action;
    ASSERT_NE(requeue, nullptr) << "no such entry in the list's context menu";
    EXPECT_EQ(view.contextMenuPolicy(), Qt::ActionsContextMenu);

    Select({0, 1, 2, 3});
    requeue->trigger();

    EXPECT_EQ(Column(COL_STATUS), (QStringList{"完成:12%", "等待", "等待", "等待", "处理失败"}));
    EXPECT_EQ(Column(COL_OUTPUT), (QStringList{"/out/A.pdf", "", "", "", "/out/E.pdf"}));
    EXPECT_TRUE(jobs.Store().Reason(2).isEmpty());
    EXPECT_EQ(view.model()->data(view.model()->index(2, COL_STATUS), Qt::ToolTipRole).toString(), "等待");
    EXPECT_TRUE(boxes.empty());
}

namespace {
// Collects the areas the list's viewport repaints.
class PaintRecorder : public QObject {
public:
    // Qt drops the filter when the recorder is destroyed, so each case's recorder sees only its
    // own repaints.
    explicit PaintRecorder(QWidget* target) { target->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Adds up every region the viewport is asked to paint.
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Passes the event on, so painting still happens.
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

// Status changes of rows off screen (what a run does most of the time) cost no
// repaint; a change among the shown rows repaints those rows, and they show the
// new text.
TEST_F(ListViewTest, ChangedRowsRepaintOnlyWhereTheyAreShown)
{
    // Row keeps only a const char*, so the names vector holds the strings; it is filled completely
    // before any c_str is taken, so no reallocation moves them.
    std::vector<Row> rows(200, Row{"", "等待"});
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i)
        names.push_back("job" + std::to_string(1000 + i));
    for (int i = 0; i < 200; ++i)
        rows[i].name = names[i].c_str();
    AddRows(rows);
    QApplication::processEvents();
    // The asserts fix that rows 0 to shownLast are on screen and every row from 100 on is off
    // screen.
    const int shownFirst = view.rowAt(0);
    const int shownLast = view.rowAt(view.viewport()->height() - 1);
    ASSERT_EQ(shownFirst, 0);
    ASSERT_GT(shownLast, 3);
    ASSERT_LT(shownLast, 100);

    struct Case {
        const char* what;
        int first, last;   // rows whose status changes together
        bool paints;       // some of them are on screen
    };
    const Case cases[] = {
        {"rows below the screen", 120, 180, false},
        {"one row below the screen", 150, 150, false},
        {"rows on screen", 1, 3, true},
        {"a range reaching from the screen far below", 2, 190, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Flushes pending paints before the recorder is installed, so earlier paints are not
        // counted.
        QApplication::processEvents();
        PaintRecorder recorder(view.viewport());
        for (int row = c.first; row <= c.last; ++row)
            jobs.Store().SetState(row, JobState::Counting(row % 100));
        jobs.Model()->Present();
        QApplication::processEvents();
        if (!c.paints) {
            EXPECT_TRUE(recorder.painted.isEmpty()) << recorder.painted.boundingRect().height();
            continue;
        }
        // The part shown on screen runs from the first changed row to min(last, shownLast); the 2
        // to 190 case is cut off at shownLast.
        const QRect changedOnScreen =
            view.visualRect(jobs.Model()->index(c.first, COL_STATUS))
                .united(view.visualRect(jobs.Model()->index(std::min(c.last, shownLast), COL_STATUS)));
        EXPECT_TRUE(recorder.painted.contains(changedOnScreen));
        // When the changed range ends on screen, the row just below it must not be repainted.
        if (c.last < shownLast) {
            const QRect untouched = view.visualRect(jobs.Model()->index(c.last + 1, COL_NAME));
            EXPECT_FALSE(recorder.painted.intersects(untouched));
        }
        // The first changed row must show its new text; row 1 shows the progress text for 1.
        EXPECT_EQ(view.model()->data(jobs.Model()->index(c.first, COL_STATUS)).toString(),
                  QStringLiteral("完成:%1%").arg(c.first % 100));
    }
}

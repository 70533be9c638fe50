/*
 * Tests of CSettingDlg against a SettingStruct record and its Setting.ini in a temporary module
 * folder, plus ParseUnsignedField. SetUp swaps the message boxes and the folder picker for
 * handlers that record each request and answer at once, so no window blocks. Tests find controls
 * by object name and drive them with clicks and key presses. They then check the record, the file
 * bytes and the recorded messages. Save copies fields into the record in order and stops at the
 * first invalid one; only a complete save writes the file.
 */
#include "platform/ui/FileDialogs.h"
#include "platform/ui/MessageBoxes.h"
#include "settings/SettingStruct.h"
#include "settings/UnsignedField.h"
#include "settings/ui/CSettingDlg.h"
#include "support/TestDirs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every message box is answered with false.
        MessageBoxes::SetHandlerForTesting([this](const MessageBoxes::Request& r) {
            messages.push_back(r);
            return false;
        });
        // The picker returns nextFolder, so an empty nextFolder acts as a cancelled picker.
        FileDialogs::SetHandlerForTesting([this](const FileDialogs::Request& r) {
            pickerRequests.push_back(r);
            return nextFolder;
        });
        // dir is built first, so Load reads the temporary module folder, which has no Setting.ini
        // yet.
        setting.Load();
    }
    void TearDown() override
    {
        // Empty handlers are installed so that no later test calls into a destroyed fixture.
        MessageBoxes::SetHandlerForTesting({});
        FileDialogs::SetHandlerForTesting({});
    }

    template <typename T>
    static T* Child(const CSettingDlg& dlg, const char* name)
    {
        // findChild searches recursively by object name; on a miss, EXPECT_NE records a failure
        // and null is returned.
        T* child = dlg.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    QStringList MessageTexts() const
    {
        QStringList texts;
        for (const auto& m : messages)
            texts << m.text;
        return texts;
    }

    QString SettingsFile() const { return dir.File(QStringLiteral("config/Setting.ini")); }

    TempModuleDir dir;
    SettingStruct setting;
    std::vector<MessageBoxes::Request> messages;
    std::vector<FileDialogs::Request> pickerRequests;
    QString nextFolder;
};

// The first block shows what Load gives with no file: empty path, folder mode, 5 merges, interval
// 0, boxes clear. The record is then set by hand and a new dialog must show each value.
TEST_F(SettingsDialogTest, OpensShowingTheRecord)
{
    {
        CSettingDlg dlg(&setting);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("参数设置"));
        EXPECT_EQ(Child<QLineEdit>(dlg, "editSavePath")->text(), QString());
        EXPECT_TRUE(Child<QLineEdit>(dlg, "editSavePath")->isReadOnly());
        EXPECT_TRUE(Child<QRadioButton>(dlg, "radioToFolder")->isChecked());
        EXPECT_FALSE(Child<QRadioButton>(dlg, "radioToSource")->isChecked());
        EXPECT_EQ(Child<QLineEdit>(dlg, "editThreadCount")->text(), QStringLiteral("5"));
        EXPECT_FALSE(Child<QCheckBox>(dlg, "checkOverride")->isChecked());
        EXPECT_EQ(Child<QLineEdit>(dlg, "editInterval")->text(), QStringLiteral("0"));
        EXPECT_FALSE(Child<QCheckBox>(dlg, "checkShutdown")->isChecked());
        EXPECT_TRUE(Child<QPushButton>(dlg, "btnSave")->isDefault());
    }
    setting.SetSavePath(QStringLiteral("/输出"));
    setting.SaveToType = 1;
    setting.MergeThreadCount = 4294967295u; // as a file with -1 gives it
    setting.Override = 1;
    setting.Interval = 3600;
    setting.ShutdownWindows = 1;
    CSettingDlg dlg(&setting);
    EXPECT_EQ(Child<QLineEdit>(dlg, "editSavePath")->text(), QStringLiteral("/输出"));
    EXPECT_FALSE(Child<QRadioButton>(dlg, "radioToFolder")->isChecked());
    EXPECT_TRUE(Child<QRadioButton>(dlg, "radioToSource")->isChecked());
    EXPECT_EQ(Child<QLineEdit>(dlg, "editThreadCount")->text(), QStringLiteral("4294967295"));
    EXPECT_TRUE(Child<QCheckBox>(dlg, "checkOverride")->isChecked());
    EXPECT_EQ(Child<QLineEdit>(dlg, "editInterval")->text(), QStringLiteral("3600"));
    EXPECT_TRUE(Child<QCheckBox>(dlg, "checkShutdown")->isChecked());
}

TEST_F(SettingsDialogTest, ControlsAndTabOrderFollowTheLayout)
{
    CSettingDlg dlg(&setting);
    QStringList labels;
    for (const QLabel* label : dlg.findChildren<QLabel*>())
        labels << label->text();
    // Compares texts in findChildren order, so both the set of labels and their order are fixed.
    EXPECT_EQ(labels, (QStringList{"PDF合并后保存目录", "PDF合并后保存方式", "PDF同时合并数量", "个", "PDF合并执行间隔", "秒"}));

    const std::vector<std::pair<const char*, QString>> tabOrder = {
        {"editSavePath", QString()},
        {"btnSelectFolder", QStringLiteral("选择目录")},
        {"radioToFolder", QStringLiteral("保持到上述选择目录")},
        {"radioToSource", QStringLiteral("保存到原目录")},
        {"checkKeepTree", QStringLiteral("保留目录结构")},
        {"editThreadCount", QString()},
        {"checkOverride", QStringLiteral("PDF已经存在则覆盖")},
        {"editInterval", QString()},
        {"checkShutdown", QStringLiteral("完成关机")},
        {"btnSave", QStringLiteral("保存参数")},
    };
    // Starts at the first entry and follows the focus chain, skipping widgets with NoFocus such as
    // labels. Each stop must match the next entry; for buttons the text is checked too, and edits
    // are not buttons, so their empty text is never compared.
    QWidget* w = Child<QWidget>(dlg, tabOrder.front().first);
    for (const auto& [name, text] : tabOrder) {
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), QString::fromLatin1(name));
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(button->text(), text);
        }
        // do-while always moves at least one step before testing the policy.
        do
            w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus);
    }
}

TEST(UnsignedField, ParsesLikeTheDialogChecksIt)
{
    // Surrounding whitespace, a plus sign and leading zeros are accepted. A minus sign, a decimal
    // point or any trailing letter fails. Values too large for unsigned clamp to 4294967295. Only
    // the first 63 characters are read: 63 nines then "x" clamps, and "5", 62 spaces, "x" gives 5.
    const std::pair<QString, std::optional<unsigned>> cases[] = {
        {"", std::nullopt},          {"  ", std::nullopt},      {"abc", std::nullopt},
        {"12abc", std::nullopt},     {"-1", std::nullopt},      {"1.5", std::nullopt},
        {"0", 0u},                   {" 7 ", 7u},               {"+8", 8u},
        {"\t42\t", 42u},             {"007", 7u},               {"4294967295", 4294967295u},
        {"99999999999", 4294967295u}, {QString(63, '9') + "x", 4294967295u},
        {"5" + QString(62, ' ') + "x", 5u}, // the 64th character is not read
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ParseUnsignedField(text), expected) << text.toStdString();
}

// Thread count is checked first, as a positive integer and then within 1 to 100. Override is
// stored next, and the interval, within 0 to 86400, comes last. For example {" 7 ", "99999999999"}
// stores 7, clamps the interval to 4294967295, fails the range and leaves Interval at 0.
TEST_F(SettingsDialogTest, FieldChecksStopTheSaveAndKeepOnlyValidValues)
{
    struct Case {
        QString threads;
        QString interval;
        QString message; // empty: saved
        const char* focus;
        unsigned threadsAfter;
        unsigned intervalAfter;
    };
    const QString positive = QStringLiteral("请输入一个正整数。");
    const QString range = QStringLiteral("请输入一个介于 1 和 100 之间的整数。");
    const QString pauseRange = QStringLiteral("请输入一个介于 0 和 86400 之间的整数。");
    const Case cases[] = {
        {"", "3", positive, "editThreadCount", 5, 0},
        {"abc", "3", positive, "editThreadCount", 5, 0},
        {"-2", "3", positive, "editThreadCount", 5, 0},
        {"0", "3", range, "editThreadCount", 5, 0},
        {"101", "3", range, "editThreadCount", 5, 0},
        {"4294967295", "3", range, "editThreadCount", 5, 0},
        {"9", "", positive, "editInterval", 9, 0},
        {"9", "x1", positive, "editInterval", 9, 0},
        {"1", "0", {}, nullptr, 1, 0},
        // The pause is at most a day, the range the settings file is read into.
        {"100", "86400", {}, nullptr, 100, 86400},
        {"100", "86401", pauseRange, "editInterval", 100, 0},
        {"100", "4294967295", pauseRange, "editInterval", 100, 0},
        {" 7 ", "99999999999", pauseRange, "editInterval", 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.threads + " / " + c.interval).toStdString());
        QFile::remove(SettingsFile());
        SettingStruct record;
        record.Load();
        messages.clear();
        CSettingDlg dlg(&record);
        dlg.show();
        // Source mode needs no output folder, so only the field checks can stop the save.
        Child<QRadioButton>(dlg, "radioToSource")->click();
        Child<QCheckBox>(dlg, "checkOverride")->click();
        Child<QLineEdit>(dlg, "editThreadCount")->setText(c.threads);
        Child<QLineEdit>(dlg, "editInterval")->setText(c.interval);
        Child<QPushButton>(dlg, "btnSave")->click();

        EXPECT_EQ(record.MergeThreadCount, c.threadsAfter);
        EXPECT_EQ(record.Interval, c.intervalAfter);
        EXPECT_EQ(record.SaveToType, 1) << "fields before the failing one are stored";
        if (c.message.isEmpty()) {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_FALSE(dlg.isVisible());
            SettingStruct reread;
            reread.Load();
            EXPECT_EQ(reread.MergeThreadCount, c.threadsAfter);
            EXPECT_EQ(reread.Interval, c.intervalAfter);
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.message);
        EXPECT_EQ(messages[0].kind, MessageBoxes::Kind::Warning);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.focusWidget(), Child<QWidget>(dlg, c.focus));
        // Override is stored only when the save got past the thread count, that is when it failed
        // at the interval.
        EXPECT_EQ(record.Override, c.focus == std::string("editInterval") ? 1 : 0);
        EXPECT_FALSE(QFile::exists(SettingsFile()));

        // Escape afterwards: the rejected count still never reaches the record
        QTest::keyClick(&dlg, Qt::Key_Escape);
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(record.MergeThreadCount, c.threadsAfter);
        // Whatever is stored, the effective count stays at least 1.
        EXPECT_GE(record.EffectiveMergeThreadCount(), 1);
        EXPECT_FALSE(QFile::exists(SettingsFile()));
    }
}

// The loaded record is in folder mode with an empty path, so Save shows an Information box with
// the app caption and keeps the dialog open. The thread count was already copied, so the record
// holds 7 though no file exists.
TEST_F(SettingsDialogTest, EmptyFolderIsRefusedOnlyWhenSavingIntoIt)
{
    CSettingDlg dlg(&setting);
    dlg.show();
    Child<QLineEdit>(dlg, "editThreadCount")->setText(QStringLiteral("7"));
    Child<QPushButton>(dlg, "btnSave")->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("请选择保存目录"));
    EXPECT_EQ(messages[0].kind, MessageBoxes::Kind::Information);
    EXPECT_EQ(messages[0].caption, MessageBoxes::AppCaption());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(setting.MergeThreadCount, 7u) << "the transferred values stay in the record";
    EXPECT_FALSE(QFile::exists(SettingsFile()));

    Child<QRadioButton>(dlg, "radioToSource")->click();
    Child<QPushButton>(dlg, "btnSave")->click();
    // Still one message: in source mode the empty folder is accepted.
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The file is written as exact bytes: one section, CRLF line ends and the keys in this order.
    EXPECT_EQ(ReadAll(SettingsFile()), QByteArray("[VELLUMARK]\r\nMergeThreadCount=7\r\nSaveToType=1\r\nOverride=0\r\n"
                                                  "Interval=0\r\nShutdownWindows=0\r\nSavePath=\r\n"));
}

// A chosen folder goes straight into the record's SavePath. The edits and the box are reset to the
// record's values (5, 0, clear), while a cancelled pick changes nothing.
TEST_F(SettingsDialogTest, ChoosingAFolderResetsTheOtherFields)
{
    QTemporaryDir out;
    CSettingDlg dlg(&setting);
    dlg.show();
    auto* threads = Child<QLineEdit>(dlg, "editThreadCount");
    auto* interval = Child<QLineEdit>(dlg, "editInterval");
    auto* overwrite = Child<QCheckBox>(dlg, "checkOverride");
    threads->setText(QStringLiteral("42"));
    interval->setText(QStringLiteral("8"));
    overwrite->setChecked(true);

    nextFolder.clear(); // cancelled picker: nothing changes
    Child<QPushButton>(dlg, "btnSelectFolder")->click();
    EXPECT_EQ(threads->text(), QStringLiteral("42"));
    EXPECT_EQ(Child<QLineEdit>(dlg, "editSavePath")->text(), QString());

    nextFolder = out.path();
    Child<QPushButton>(dlg, "btnSelectFolder")->click();
    // The cancelled pick is recorded too, so the second request is at index 1.
    ASSERT_EQ(pickerRequests.size(), 2u);
    EXPECT_EQ(pickerRequests[1].kind, FileDialogs::Kind::Folder);
    EXPECT_EQ(pickerRequests[1].title, QStringLiteral("请选择一个文件夹"));
    EXPECT_EQ(setting.SavePath(), out.path());
    EXPECT_EQ(Child<QLineEdit>(dlg, "editSavePath")->text(), out.path());
    EXPECT_EQ(threads->text(), QStringLiteral("5"));
    EXPECT_EQ(interval->text(), QStringLiteral("0"));
    EXPECT_FALSE(overwrite->isChecked());
    EXPECT_FALSE(QFile::exists(SettingsFile())) << "choosing a folder does not write the file";
    EXPECT_TRUE(messages.empty());
}

// Escape and the close box discard everything, even the radio change, so SaveToType stays 0.
// Return in an edit triggers the default save button, which writes Interval and SaveToType but
// leaves other keys such as LastList alone.
TEST_F(SettingsDialogTest, EnterInAnEditSavesAndEscapeClosesWithoutSaving)
{
    {
        CSettingDlg dlg(&setting);
        dlg.show();
        Child<QRadioButton>(dlg, "radioToSource")->click();
        Child<QLineEdit>(dlg, "editInterval")->setText(QStringLiteral("12"));
        Child<QLineEdit>(dlg, "editInterval")->setFocus();
        QTest::keyClick(Child<QLineEdit>(dlg, "editInterval"), Qt::Key_Escape);
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(setting.Interval, 0u);
        EXPECT_EQ(setting.SaveToType, 0);
        EXPECT_FALSE(QFile::exists(SettingsFile()));
    }
    {
        CSettingDlg dlg(&setting);
        dlg.show();
        Child<QLineEdit>(dlg, "editInterval")->setText(QStringLiteral("12"));
        dlg.close(); // the close box
        EXPECT_EQ(setting.Interval, 0u);
        EXPECT_FALSE(QFile::exists(SettingsFile()));
    }
    CSettingDlg dlg(&setting);
    dlg.show();
    Child<QRadioButton>(dlg, "radioToSource")->click();
    Child<QLineEdit>(dlg, "editInterval")->setText(QStringLiteral("12"));
    Child<QLineEdit>(dlg, "editInterval")->setFocus();
    QTest::keyClick(Child<QLineEdit>(dlg, "editInterval"), Qt::Key_Return);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(setting.Interval, 12u);
    // ReadSettingInt falls back to 0 when the key is missing.
    EXPECT_EQ(ReadSettingInt(QStringLiteral("Interval"), 0), 12u);
    EXPECT_EQ(ReadSettingInt(QStringLiteral("SaveToType"), 0), 1u);
    EXPECT_EQ(ReadSettingString(QStringLiteral("LastList"), QStringLiteral("absent")), QStringLiteral("absent"))
        << "the dialog writes the record only";
}

} // namespace

// Each check box is bound to its own field: ticking one and saving changes that
// field alone, in the record and in the file. 完成关机 powers the machine off.
TEST_F(SettingsDialogTest, EachCheckBoxSavesItsOwnFieldOnly)
{
    struct Case {
        const char* box;
        int override;
        int shutdown;
    };
    // Each case ticks one box; the other field must stay 0.
    const Case cases[] = {{"checkShutdown", 0, 1}, {"checkOverride", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        QFile::remove(SettingsFile());
        SettingStruct record;
        record.Load();
        CSettingDlg dlg(&record);
        dlg.show();
        Child<QRadioButton>(dlg, "radioToSource")->click(); // no output folder needed
        Child<QCheckBox>(dlg, c.box)->click();
        Child<QPushButton>(dlg, "btnSave")->click();
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        // load() because these fields are read as atomics.
        EXPECT_EQ(record.Override.load(), c.override);
        EXPECT_EQ(record.ShutdownWindows.load(), c.shutdown);
        SettingStruct reread;
        reread.Load();
        EXPECT_EQ(reread.Override.load(), c.override);
        EXPECT_EQ(reread.ShutdownWindows.load(), c.shutdown);

        // Unticking it again clears the field.
        CSettingDlg again(&record);
        again.show();
        Child<QCheckBox>(again, c.box)->click();
        Child<QPushButton>(again, "btnSave")->click();
        EXPECT_EQ(record.Override.load(), 0);
        EXPECT_EQ(record.ShutdownWindows.load(), 0);
    }
}

// The folder-tree choice applies to outputs in one folder only.
TEST_F(SettingsDialogTest, KeepFolderTreeGoesWithTheOutputFolder)
{
    // A save path is set so that Save in folder mode passes the empty-folder check.
    setting.SetSavePath(QStringLiteral("/out"));
    CSettingDlg dlg(&setting);
    auto* keepTree = Child<QCheckBox>(dlg, "checkKeepTree");
    EXPECT_FALSE(keepTree->isChecked());
    EXPECT_TRUE(keepTree->isEnabled());
    Child<QRadioButton>(dlg, "radioToSource")->click();
    // The box is disabled while saving next to the sources and enabled again in folder mode.
    EXPECT_FALSE(keepTree->isEnabled());
    Child<QRadioButton>(dlg, "radioToFolder")->click();
    ASSERT_TRUE(keepTree->isEnabled());
    keepTree->click();
    Child<QPushButton>(dlg, "btnSave")->click();
    EXPECT_EQ(setting.KeepFolderTree, 1);

    SettingStruct reloaded;
    reloaded.Load();
    // KeepFolderTree is written to the file and read back by Load.
    EXPECT_EQ(reloaded.KeepFolderTree, 1);
}

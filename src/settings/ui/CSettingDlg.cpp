/*
 * Builds the settings dialog over the main window's record and moves values between the two. The
 * constructor creates the controls, then fills them from the record; the save button reads them
 * back field by field, checks each number, and writes the record to the settings file only when
 * every field passed and a save folder is given. The folder button writes its choice straight into
 * the record and refreshes all controls from it. Because the record is edited in place, values
 * stored before a failing check stay in the record while the dialog stays open.
 */
#include "settings/ui/CSettingDlg.h"

#include "controls/ui/DialogUnits.h"
#include "platform/ui/CDirDialog.h"
#include "platform/ui/MessageBoxes.h"
#include "settings/SettingStruct.h"
#include "settings/UnsignedField.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace {
// The same 1..100 range EffectiveMergeThreadCount clamps to, so a saved count is never changed by
// that clamp.
constexpr unsigned kMinThreads = 1;
constexpr unsigned kMaxThreads = 100;


QLineEdit* NumberEdit(QWidget* owner, const QString& name)
{
    auto* edit = new QLineEdit(owner);
    edit->setObjectName(name);
    // wide enough for the largest value, 4294967295, without scrolling
    const int tenDigits = edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000000"));
    // At least 40 dialog units, or the width of ten digits plus 16 pixels when that is wider, as
    // under a large font.
    edit->setFixedWidth(std::max(DialogUnits(owner->font()).X(40), tenDigits + 16));
    return edit;
}
}

CSettingDlg::CSettingDlg(SettingStruct* setting, QWidget* parent)
    : QDialog(parent)
    , m_pSetting(setting)
{
    setWindowTitle(QStringLiteral("参数设置"));
    setWindowIcon(QApplication::windowIcon());
    BuildControls();
    // The controls must exist before they can be filled, hence this order.
    TransferToControls();
}

void CSettingDlg::BuildControls()
{
    // Created in the order of the tab stops: folder, radios, folder tree, threads, overwrite,
    // interval, shutdown, save.
    const DialogUnits du(font());
    auto* grid = new QGridLayout(this);
    // The dialog takes its layout's size hint and cannot be resized.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->setHorizontalSpacing(du.X(6));

    grid->addWidget(new QLabel(QStringLiteral("PDF合并后保存目录"), this), 0, 0);
    auto* folderRow = new QHBoxLayout;
    m_editSavePath = new QLineEdit(this);
    m_editSavePath->setObjectName(QStringLiteral("editSavePath"));
    m_editSavePath->setReadOnly(true);
    m_editSavePath->setMinimumWidth(du.X(136));
    m_btnSelectFolder = new QPushButton(QStringLiteral("选择目录"), this);
    m_btnSelectFolder->setObjectName(QStringLiteral("btnSelectFolder"));
    folderRow->addWidget(m_editSavePath, 1);
    folderRow->addSpacing(du.X(5));
    folderRow->addWidget(m_btnSelectFolder);
    grid->addLayout(folderRow, 0, 1);

    grid->addWidget(new QLabel(QStringLiteral("PDF合并后保存方式"), this), 1, 0);
    auto* radioRow = new QHBoxLayout;
    auto* toFolder = new QRadioButton(QStringLiteral("保持到上述选择目录"), this);
    toFolder->setObjectName(QStringLiteral("radioToFolder"));
    auto* toSource = new QRadioButton(QStringLiteral("保存到原目录"), this);
    toSource->setObjectName(QStringLiteral("radioToSource"));
    m_groupSaveTo = new QButtonGroup(this);
    // The button ids are the SaveToType values, so checkedId() is stored as it is.
    m_groupSaveTo->addButton(toFolder, 0);
    m_groupSaveTo->addButton(toSource, 1);
    radioRow->addWidget(toFolder);
    radioRow->addSpacing(du.X(6));
    radioRow->addWidget(toSource);
    radioRow->addSpacing(du.X(6));
    m_checkKeepTree = new QCheckBox(QStringLiteral("保留目录结构"), this);
    m_checkKeepTree->setObjectName(QStringLiteral("checkKeepTree"));
    m_checkKeepTree->setToolTip(QStringLiteral("在保存目录中按原来的子目录存放合并后的PDF"));
    radioRow->addWidget(m_checkKeepTree);
    radioRow->addStretch(1);
    // With "保存到原目录" (id 1) checked, the folder tree option is greyed out; with the other button or
    // neither checked, it is enabled. Its checked state is kept either way and still saved.
    connect(m_groupSaveTo, &QButtonGroup::idToggled, this,
            [this] { m_checkKeepTree->setEnabled(m_groupSaveTo->checkedId() != 1); });
    grid->addLayout(radioRow, 1, 1);

    // The number rows share one shape, so their check boxes line up.
    auto numberRow = [this, grid, &du](int row, const QString& label, QLineEdit* edit, const QString& unit,
                                  QCheckBox* check) {
        grid->addWidget(new QLabel(label, this), row, 0);
        auto* line = new QHBoxLayout;
        line->addWidget(edit);
        line->addWidget(new QLabel(unit, this));
        line->addSpacing(du.X(12));
        line->addWidget(check);
        line->addStretch(1);
        grid->addLayout(line, row, 1);
    };
    m_editThreadCount = NumberEdit(this, QStringLiteral("editThreadCount"));
    m_checkOverride = new QCheckBox(QStringLiteral("PDF已经存在则覆盖"), this);
    m_checkOverride->setObjectName(QStringLiteral("checkOverride"));
    numberRow(2, QStringLiteral("PDF同时合并数量"), m_editThreadCount, QStringLiteral("个"), m_checkOverride);

    m_editInterval = NumberEdit(this, QStringLiteral("editInterval"));
    m_checkShutdown = new QCheckBox(QStringLiteral("完成关机"), this);
    m_checkShutdown->setObjectName(QStringLiteral("checkShutdown"));
    numberRow(3, QStringLiteral("PDF合并执行间隔"), m_editInterval, QStringLiteral("秒"), m_checkShutdown);

    m_btnSave = new QPushButton(QStringLiteral("保存参数"), this);
    m_btnSave->setObjectName(QStringLiteral("btnSave"));
    m_btnSave->setDefault(true);
    m_btnSave->setMinimumWidth(du.X(58));
    grid->addWidget(m_btnSave, 4, 1, Qt::AlignRight);

    connect(m_btnSelectFolder, &QPushButton::clicked, this, &CSettingDlg::OnSelectFolder);
    connect(m_btnSave, &QPushButton::clicked, this, &CSettingDlg::OnSaveParams);
}

void CSettingDlg::TransferToControls()
{
    m_editSavePath->setText(m_pSetting->SavePath());
    // Shows the start of a long path rather than its end.
    m_editSavePath->setCursorPosition(0);
    // a stored value that matches neither button leaves both clear
    m_groupSaveTo->setExclusive(false);
    // Exclusivity is off so that setChecked(false) can clear a checked button; an exclusive group
    // ignores that.
    for (QAbstractButton* button : m_groupSaveTo->buttons())
        button->setChecked(m_groupSaveTo->id(button) == m_pSetting->SaveToType);
    m_groupSaveTo->setExclusive(true);
    m_checkKeepTree->setChecked(m_pSetting->KeepFolderTree != 0);
    // Set directly as well, because the toggle handler runs only when a button's state changes.
    m_checkKeepTree->setEnabled(m_pSetting->SaveToType != 1);
    m_editThreadCount->setText(QString::number(m_pSetting->MergeThreadCount.load()));
    m_checkOverride->setChecked(m_pSetting->Override != 0);
    m_editInterval->setText(QString::number(m_pSetting->Interval.load()));
    m_checkShutdown->setChecked(m_pSetting->ShutdownWindows != 0);
}

void CSettingDlg::FailField(QLineEdit* edit, const QString& message)
{
    MessageBoxes::Warn(this, message);
    // Focus and selection let the user type over the rejected text at once.
    edit->setFocus();
    edit->selectAll();
}

bool CSettingDlg::ReadNumberField(QLineEdit* edit, unsigned* value)
{
    const std::optional<unsigned> number = ParseUnsignedField(edit->text());
    if (!number) {
        FailField(edit, QStringLiteral("请输入一个正整数。"));
        return false;
    }
    *value = *number;
    return true;
}

bool CSettingDlg::TransferFromControls()
{
    m_pSetting->SetSavePath(m_editSavePath->text());
    // checkedId() is -1 when neither radio is checked; the record then keeps its old SaveToType.
    if (m_groupSaveTo->checkedId() >= 0)
        m_pSetting->SaveToType = m_groupSaveTo->checkedId();
    m_pSetting->KeepFolderTree = m_checkKeepTree->isChecked() ? 1 : 0;

    unsigned threads = 0;
    // Zero and numbers above 100 pass ParseUnsignedField and are caught by the range check next.
    if (!ReadNumberField(m_editThreadCount, &threads))
        return false;
    // A rejected count stays in the field only: the record keeps its last
    // count, so the merge engine never sees one outside the worker slots.
    if (threads < kMinThreads || threads > kMaxThreads) {
        FailField(m_editThreadCount,
                  QStringLiteral("请输入一个介于 %1 和 %2 之间的整数。").arg(kMinThreads).arg(kMaxThreads));
        return false;
    }
    m_pSetting->MergeThreadCount = threads;
    m_pSetting->Override = m_checkOverride->isChecked() ? 1 : 0;

    unsigned interval = 0;
    // A failure here comes after the thread count and Override are already stored in the record.
    if (!ReadNumberField(m_editInterval, &interval))
        return false;
    // The same range the settings file is read into.
    if (interval > SettingStruct::kMaxInterval) {
        FailField(m_editInterval, QStringLiteral("请输入一个介于 %1 和 %2 之间的整数。").arg(0).arg(SettingStruct::kMaxInterval));
        return false;
    }
    m_pSetting->Interval = interval;
    m_pSetting->ShutdownWindows = m_checkShutdown->isChecked() ? 1 : 0;
    return true;
}

void CSettingDlg::OnSelectFolder()
{
    CDirDialog picker(QStringLiteral("请选择一个文件夹"));
    if (!picker.Browse(this))
        return;
    // Stores into the record at once, before any save; TransferToControls then reloads every
    // control from the record, so unsaved edits to the numbers and check boxes give way to the
    // record's values.
    m_pSetting->SetSavePath(picker.Path());
    TransferToControls();
}

void CSettingDlg::OnSaveParams()
{
    if (!TransferFromControls())
        return;
    // Checked after the transfer, so the record already holds the dialog's values when this
    // message stops the save; with SaveToType 1 an empty path is accepted.
    if (m_pSetting->SaveToType == 0 && m_pSetting->SavePath().isEmpty()) {
        MessageBoxes::Inform(this, QStringLiteral("请选择保存目录"));
        return;
    }
    // Writes the whole record, keeping the file's other keys; the dialog closes whatever Save
    // returns.
    m_pSetting->Save();
    accept();
}

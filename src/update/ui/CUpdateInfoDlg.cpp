/*
 * A fixed-size update dialog over a shared update record, built with the current version shown.
 * When not opened by the user, it shows at once what the start-up check left in the record;
 * otherwise the check button has ManifestLoader fetch the manifest, and its Loaded signal runs
 * Check. Check either fills the fields and enables the download link while disabling Cancel, or
 * queues a warning that closes the dialog. done sets m_bClosed and aborts the load, and every
 * handler returns once it is set.
 */
#include "update/ui/CUpdateInfoDlg.h"

#include "controls/ui/CHyperLink.h"
#include "controls/ui/DialogUnits.h"
#include "platform/ui/MessageBoxes.h"
#include "update/ManifestUrl.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>


namespace {
QFont DialogFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("NSimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC")});
    font.setPointSize(9);
    return font;
}

// The record's info carries CRLF breaks from InsertLineBreaks; each becomes one newline for the
// text edit.
QString ForDisplay(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
}

CUpdateInfoDlg::CUpdateInfoDlg(CUpdateInfo* info, int* noUpdate, int userOpened, QWidget* parent,
                               std::function<void()> quitRequest)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_pUpdateInfo(info)
    , m_pNoUpdate(noUpdate)
    , m_bUserOpened(userOpened)
    , m_quitRequest(std::move(quitRequest))
    , m_checkLoad(*info)
{
    // Connected first, so a load started by OnCheckNow always ends in Check.
    connect(&m_checkLoad, &ManifestLoader::Loaded, this, &CUpdateInfoDlg::Check);
    setWindowTitle(QStringLiteral("软件升级通知"));
    setWindowIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    // Set before BuildControls, whose dialog units are taken from this font.
    setFont(DialogFont());
    BuildControls();

    m_editCurVersion->setText(m_pUpdateInfo->Snapshot().m_strCurVersion);
    m_linkDownload->setText(QStringLiteral("点击下载"));
    // Stays disabled until Check finds a newer version.
    m_linkDownload->setEnabled(false);
    if (!m_bUserOpened)
        Check(); // shows what the start-up check loaded; no second fetch
}

void CUpdateInfoDlg::BuildControls()
{
    // The numbers below are in dialog units, mapped to pixels by du.
    const DialogUnits du(font());
    auto label = [&](const QString& text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, this);
        du.Place(l, x, y, w, h);
        return l;
    };
    auto lineEdit = [&](const char* name, int x, int y, int w, int h) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setReadOnly(true);
        du.Place(e, x, y, w, h);
        return e;
    };
    auto button = [&](const char* name, const QString& text, int x, int y, int w, int h) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        du.Place(b, x, y, w, h);
        return b;
    };

    // Creation order is the tab order.
    m_btnCheck = button("checkButton", QStringLiteral("立即检查更新"), 177, 191, 65, 14);
    m_btnCheck->setDefault(true);
    label(QStringLiteral("当前版本："), 14, 17, 41, 8);
    label(QStringLiteral("最新版本："), 14, 37, 41, 8);
    m_editInfo = new QPlainTextEdit(this);
    m_editInfo->setObjectName(QStringLiteral("description"));
    m_editInfo->setReadOnly(true);
    m_editInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_editInfo->setGeometry(du.X(14), du.Y(76), du.X(284), du.Y(108));
    label(QStringLiteral("下载地址："), 14, 195, 41, 8);
    m_editCurVersion = lineEdit("currentVersion", 60, 14, 238, 14);
    m_editNewVersion = lineEdit("latestVersion", 60, 33, 238, 14);
    m_linkDownload = new CHyperLink(this);
    m_linkDownload->setObjectName(QStringLiteral("downloadLink"));
    m_linkDownload->setText(QStringLiteral("点击下载"));
    du.Place(m_linkDownload, 60, 195, 33, 8);
    label(QStringLiteral("更新时间："), 14, 58, 41, 8);
    m_editVDate = lineEdit("updateDate", 60, 54, 238, 14);
    m_btnCancel = button("cancelButton", QStringLiteral("取消"), 248, 191, 50, 14);
    m_btnQuit = button("quitButton", QStringLiteral("退出程序"), 121, 192, 50, 14);

    setFixedSize(du.X(304), du.Y(212));
    connect(m_btnCheck, &QPushButton::clicked, this, &CUpdateInfoDlg::OnCheckNow);
    connect(m_btnCancel, &QPushButton::clicked, this, &CUpdateInfoDlg::reject);
    connect(m_btnQuit, &QPushButton::clicked, this, &CUpdateInfoDlg::OnQuitProgram);
}

void CUpdateInfoDlg::OnCheckNow()
{
    // Ignored after closing, and while a check is running, since the button stays disabled until
    // Check re-enables it.
    if (m_bClosed || !m_btnCheck->isEnabled())
        return;
    m_editNewVersion->setText(QStringLiteral("正在获取最新版本..."));
    m_editVDate->setText(QStringLiteral("正在获取最新版本更新日期..."));
    m_editInfo->setPlainText(QStringLiteral("正在获取最新版本描述..."));
    m_linkDownload->setEnabled(false);
    m_btnCheck->setEnabled(false);
    CheckThread();
}

// A user-opened dialog fetches a fresh manifest; otherwise the record already holds the start-up
// result and is only reread.
void CUpdateInfoDlg::CheckThread()
{
    if (m_bUserOpened)
        m_checkLoad.LoadManifest(ManifestUrl()); // Check follows when it has loaded
    else
        Check();
}

void CUpdateInfoDlg::Check()
{
    if (m_bClosed)
        return;
    // A copy, so all the fields come from one state of the record.
    const CUpdateInfo::Fields fields = m_pUpdateInfo->Snapshot();
    const int nCompare = CUpdateInfo::CompareVersion(fields);
    // Example, with matching app types: current 1.00-20150113 parses to 100 and 20150113; a
    // manifest version of 1.01-20150301 gives 101 > 100, so 1.
    if (nCompare == 1) {
        *m_pNoUpdate = 0;
        m_editNewVersion->setText(fields.m_strNewVersion);
        m_editVDate->setText(fields.m_strVDate);
        m_editInfo->setPlainText(ForDisplay(fields.m_strInfo));
        m_linkDownload->SetURL(fields.m_strDownAddr);
        m_linkDownload->SetUnderline(CHyperLink::Underline::Always);
        m_linkDownload->show();
        m_linkDownload->setEnabled(true);
        m_btnCheck->setEnabled(true);
        // With Cancel disabled, Escape and the title-bar close go to reject and only beep; Quit
        // remains.
        m_btnCancel->setEnabled(false);
        return;
    }
    if (nCompare == 0)
        *m_pNoUpdate = 1; // kept for a comparison that may one day say "no update"
    // Queued so the warning and the close run from the event loop, after the constructor or the
    // Loaded emission has returned.
    QMetaObject::invokeMethod(this, &CUpdateInfoDlg::OnNoUpdate, Qt::QueuedConnection);
}

void CUpdateInfoDlg::OnNoUpdate()
{
    if (m_bClosed)
        return;
    MessageBoxes::Warn(this, QStringLiteral("没有可用的更新！"));
    done(QDialog::Rejected);
}

void CUpdateInfoDlg::OnQuitProgram()
{
    if (m_bClosed)
        return;
    // The program ends through its owner's regular close, not on the spot, so
    // the list and settings are still saved.
    done(QDialog::Rejected);
    // Called after done, so the load is already aborted; an empty function only closes the dialog.
    if (m_quitRequest)
        m_quitRequest();
}

void CUpdateInfoDlg::reject()
{
    if (!m_btnCancel->isEnabled()) {
        QApplication::beep();
        return;
    }
    QDialog::reject();
}

void CUpdateInfoDlg::done(int result)
{
    // Set before aborting, so a queued OnNoUpdate or a late Check does nothing; Abort also stops
    // Loaded from following.
    m_bClosed = true;
    m_checkLoad.Abort();
    QDialog::done(result);
}

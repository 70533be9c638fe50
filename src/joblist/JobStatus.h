#pragma once
#include <QString>

// Columns of a job row.
enum JobColumn : int { COL_NAME = 0, COL_PATH = 1, COL_OUTPUT = 2, COL_STATUS = 3, COL_COUNT = 4 };

// The status texts of a job row, exactly as the list shows them. JobStateText
// picks a job's text from these; nothing decides by them.
namespace JobStatus {
inline QString Waiting() { return QStringLiteral("等待"); }
inline QString Taken() { return QStringLiteral("处理中"); }
inline QString Progress(int n) { return QStringLiteral("完成:%1%").arg(n); }
inline QString Writing() { return QStringLiteral("生成PDF"); }
inline QString Written() { return QStringLiteral("生成完成"); }
inline QString Succeeded() { return QStringLiteral("处理成功"); }
inline QString AlreadyDone() { return QStringLiteral("已经处理"); }
inline QString Failed() { return QStringLiteral("处理失败"); }
inline QString OutputExists() { return QStringLiteral("已经存在"); }
inline QString ToolMissing() { return QStringLiteral("Merge丢失"); }
inline QString UnknownError() { return QStringLiteral("未知错误"); }
} // namespace JobStatus

// The texts that events put into the status line (and run.log).
namespace StatusText {
inline QString JobStarting() { return QStringLiteral("正在合并处理文档"); }
inline QString IntervalLabel() { return QStringLiteral("执行间隔："); }
inline QString IntervalSeconds(qint64 seconds) { return QStringLiteral("(%1)秒").arg(seconds); }
inline QString ToolMissing() { return QStringLiteral("Merge组件丢失"); }
inline QString WorkerEnded() { return QStringLiteral("处理结束"); }
inline QString WorkerFailed() { return QStringLiteral("处理结束！"); }
inline QString WorkerStopped() { return QStringLiteral("处理结束！！"); }
inline QString RunOver() { return QStringLiteral("合并已全部结束"); }
inline QString PoweringOff() { return QStringLiteral("自动关机"); }
inline QString NoPdf() { return QStringLiteral("该目录没有pdf文件"); }
inline QString OnePdf() { return QStringLiteral("该目录仅有1个pdf文件"); }
inline QString AddFolder() { return QStringLiteral("添加文件夹"); }
inline QString ScanDone() { return QStringLiteral("执行完成"); }
inline QString ScanAborted() { return QStringLiteral("执行被终止"); }
inline QString ImportEnded() { return QStringLiteral("导入文档线程结束！"); }
inline QString ExportDone() { return QStringLiteral("导出完成"); }
} // namespace StatusText

// The texts of the window's message boxes about the job list.
namespace MessageText {
inline QString EmptyJobList() { return QStringLiteral("用户文档列表为空"); }
inline QString ChooseSavePath() { return QStringLiteral("请选择保存目录"); }
inline QString FolderListed() { return QStringLiteral("文件夹已经添加"); }
inline QString ScanBusy() { return QStringLiteral("已经正在执行中，请稍候"); }
inline QString ImportBusy() { return QStringLiteral("正在导入中,请稍好再尝试"); }
} // namespace MessageText

// Bounds and defaults of the merge run.
namespace MergeLimits {
constexpr int kMinThreads = 1;
constexpr int kMaxThreads = 100;
constexpr int kDefaultThreads = 5;
constexpr int kDefaultIntervalSeconds = 0;
} // namespace MergeLimits

#pragma once
#include <QString>

// Columns of a job row.
enum JobColumn : int { COL_NAME = 0, COL_PATH = 1, COL_OUTPUT = 2, COL_STATUS = 3, COL_COUNT = 4 };

// The status texts of a job row, exactly as the list shows them.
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

// A row is waiting when its status contains "等待", done when it equals "处理成功".
inline bool IsWaiting(const QString& status) { return status.contains(Waiting()); }
inline bool IsDone(const QString& status) { return status == Succeeded(); }
} // namespace JobStatus

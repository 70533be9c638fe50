#pragma once
#include <QString>

// A job's failure in the user's words: the code of the merge program's failure
// line (rules/MergeFailure.h) as a Chinese sentence that names the file by its
// file name, e.g. "x.pdf 不是PDF文件". `file` is the line's file, decoded; a
// code this program does not know still gives a sentence.
QString MergeFailureText(const QString& code, const QString& file);

#pragma once
#include <QString>

// `text` as one line that shows what it holds: a line break as "↵", another
// control character of C0 or DEL as its picture ("␛" for ESC, "␀" for NUL),
// so a name stays recognisable and can neither break nor steer a terminal or
// a line-based file. C1 controls are left out. Undecodable-byte escapes and
// all other text are kept.
QString VisibleText(const QString& text);

// libqpdf reads a cross-reference table's text line by line, at thousands of
// instructions an entry: most of the time it takes to open a file of many
// small objects, and to read a merged file back. A file whose tables read
// cleanly is shown to libqpdf with the same entries appended as one
// cross-reference stream (ObjectStreamUnpacking.h); its objects stay where
// they are. Anything libqpdf would warn of or read differently (a hybrid or
// encrypted file, an entry not written to the letter, a wrong /Size, an
// object listed with two generations...) leaves the file as it is, for
// libqpdf to read and, if need be, repair.
#pragma once

class PooledFileSource;

// Appends the stream to `source`; false, changing nothing, when the file
// does not end in cross-reference tables that read cleanly. Call it before
// libqpdf opens the file; if libqpdf then warns, drop the appendix and open
// the file again.
bool AppendTablesAsStream(PooledFileSource& source);

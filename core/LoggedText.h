#pragma once

#include <QByteArrayView>
#include <QString>

// How the run log writes text that comes from a file or a file name (paths, names, document
// information), so that such text can neither end its line nor forge another in any viewer:
//   line feed, carriage return, tab           "\n", "\r", "\t"
//   other C0 controls (0x00-0x1F) and 0x7F    "\xNN"
//   C1 controls (U+0080-U+009F, NEL among them), line and paragraph separators (U+2028, U+2029)
//                                             "\uNNNN"
//   a byte of a raw name that is not UTF-8    "\xNN" (always 80 or above, so never a character)
// with hexadecimal digits in upper case. Everything else, backslashes included, stays as it is.
// Screens and the protected copies keep the real text: only what is written to the log is escaped.
QString LoggedText(const QString& text);

// A name's raw bytes as the log writes them: each well-formed UTF-8 character as LoggedText writes
// it, every other byte as "\xNN".
QString LoggedRawName(QByteArrayView bytes);

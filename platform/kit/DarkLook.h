#pragma once

class QApplication;

namespace kit {

// The program's one look, chosen at start-up before any window exists: a dark, black-and-silver
// theme in the spirit of the classic office suites' black scheme.
void ApplyDarkLook(QApplication& app);

}  // namespace kit

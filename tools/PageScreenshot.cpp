// Renders the main page offscreen and saves it as a PNG, for the README:
//   PageScreenshot <output.png>
// Runs in a private home and temporary folder, so the user's own log and files stay untouched.
#include "DarkLook.h"
#include "SealkitProjApp.h"
#include "SealkitProjDlg.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    QTemporaryDir scratch;
    qputenv("HOME", QFile::encodeName(scratch.path()));
    qputenv("TMPDIR", QFile::encodeName(scratch.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    kit::ApplyDarkLook(application);

    CSealkitProjDlg mainPage;
    mainPage.Create();
    mainPage.show();
    QApplication::processEvents();
    const bool saved = mainPage.grab().save(QString::fromLocal8Bit(argv[1]));
    theApp.ExitInstance();
    return saved ? 0 : 1;
}

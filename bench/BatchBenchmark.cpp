// Drives the program's own batch code headless: the add and search workers and the batch run, with
// the pages answered by doubles that keep the list and count the visits to the UI thread.
//   brelvo_batch_bench duplicates <count>          add <count> listed paths again, then remove a tenth
//   brelvo_batch_bench search <folder>             search a folder tree
//   brelvo_batch_bench protect <folder> <input>... protect the inputs into the folder, each opened with
//                                                  the password BRELVO_BENCH_INPUT_PASSWORD gives, if any
//   brelvo_batch_bench make-tree <folder> <source> <count>  copies of one PDF in nested folders
// Each prints one line of key=value figures.
#include "FileListModel.h"
#include "FileListWorkers.h"
#include "ProtectMultipleFiles.h"
#include "Prompts.h"
#include "SealkitProjApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

// Every question answered OK with "Do not show again" ticked; nothing else is ever shown.
class SilentPrompts final : public kit::Prompts {
public:
    int Message(const kit::MessageRequest& request) override
    {
        if (request.doNotShowAgain)
            *request.doNotShowAgain = true;
        lastText = request.text;
        return kit::IDOK;
    }
    QStringList OpenFiles(const kit::FileDialogRequest&) override { return {}; }
    QString ExistingFolder(QWidget*, const QString&) override { return {}; }
    void OpenUrl(const QUrl&) override {}
    int ExecModal(QDialog&) override { return kit::IDCANCEL; }

    QString lastText;
};

class ListPageDouble final : public IFileListPage {
public:
    CFileListModel& FileList() override { return list; }
    std::atomic<bool>& SkipProtectedFiles() override { return skip; }
    int RunPasswordPrompt(const QString&) override { return kit::IDCANCEL; }
    void ShowProgress(const FileListRows& newRows, int, bool) override
    {
        ++uiVisits;
        list.Append(newRows);
    }
    void EndListWork() override
    {
        ++uiVisits;
        theApp.SetProcessRunning(0);
    }
    QWidget* MessageOwner() override { return nullptr; }

    CFileListModel list;
    std::atomic<bool> skip{false};
    int uiVisits = 0;
};

class BatchPageDouble final : public IMultipleFilesProtectionPage {
public:
    explicit BatchPageDouble(QString folder) : m_folder(std::move(folder)) {}
    QString OutputFolder() const override { return m_folder; }
    QString GetFileNameFromPath(const QString& path) const override { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }
    InformationChoice ReadInformationChoice() override
    {
        InformationChoice choice;
        choice.keepOwn.fill(true);
        choice.producer = QStringLiteral("Brelvo Sealkit benchmark");
        return choice;
    }
    void ShowFileInHand(int, int, const QString&) override {}
    void EndRun(int, const QString&) override {}
    QWidget* MessageOwner() override { return nullptr; }

private:
    QString m_folder;
};

// Serves the UI thread until the worker has ended; answers the longest time the UI thread waited
// between two ticks of a 5 ms timer, in milliseconds.
qint64 ServeUntilWorkerEnds()
{
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.restart());
    });
    ticker.start(5);
    while (theApp.IsWorkerActive())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return longest;
}

long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Duplicates(int count)
{
    ListPageDouble page;
    QStringList paths;
    FileListRows rows;
    for (int i = 0; i < count; ++i) {
        paths << QStringLiteral("/bench/listed/folder%1/file%2.pdf").arg(i % 100).arg(i);
        rows.append({FileIdentity::Of(paths.back()), QString()});
    }
    page.list.Append(rows);

    QElapsedTimer timer;
    timer.start();
    theApp.SetProcessRunning(1);
    theApp.BeginWorkerThread([&page, &paths] { AddFilesThreadProc(page, paths); });
    const qint64 stall = ServeUntilWorkerEnds();
    const double addSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;

    // A tenth of the rows selected in a view, scattered, then removed as Remove does.
    QTreeView view;
    view.setModel(&page.list);
    QItemSelection selection;
    for (int row = 0; row < count; row += 10)
        selection.select(page.list.index(row, 0), page.list.index(row, 1));
    view.selectionModel()->select(selection, QItemSelectionModel::Select);
    timer.restart();
    std::vector<int> selected;
    for (const QItemSelectionRange& range : view.selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            selected.push_back(row);
    }
    view.selectionModel()->clear();
    page.list.RemoveRows(std::move(selected));
    const double removeSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;

    std::printf("rows=%d add_listed_seconds=%.3f remove_tenth_seconds=%.3f rows_left=%d ui_visits=%d longest_ui_wait_ms=%lld\n",
                count, addSeconds, removeSeconds, page.list.rowCount(), page.uiVisits, static_cast<long long>(stall));
    return page.list.rowCount() == count - (count + 9) / 10 ? 0 : 1;
}

int Search(const QString& folder)
{
    ListPageDouble page;
    QElapsedTimer timer;
    timer.start();
    theApp.SetProcessRunning(1);
    theApp.BeginWorkerThread([&page, &folder] { SearchFolderThreadProc(page, folder); });
    const qint64 stall = ServeUntilWorkerEnds();
    std::printf("files=%d seconds=%.3f ui_visits=%d longest_ui_wait_ms=%lld peak_kb=%ld\n", page.list.rowCount(),
                static_cast<double>(timer.nsecsElapsed()) / 1e9, page.uiVisits, static_cast<long long>(stall), PeakKb());
    return 0;
}

int Protect(const QString& folder, const QStringList& inputs, SilentPrompts& prompts)
{
    theApp.m_strOwnerPassword = QStringLiteral("owner-secret");
    theApp.m_strUserPassword = QStringLiteral("user-secret");
    theApp.m_nEncryptionLevel = ENCRYPTION_256BIT_AES;
    theApp.m_bAllowLowResPrinting = 1;
    FileListRows rows;
    const QString password = qEnvironmentVariable("BRELVO_BENCH_INPUT_PASSWORD");
    for (const QString& input : inputs)
        rows.append({FileIdentity::Of(input), password});
    BatchPageDouble page(QDir(folder).absolutePath() + QLatin1Char('/'));

    const long baselineKb = PeakKb();
    QElapsedTimer timer;
    timer.start();
    theApp.SetProcessRunning(1);
    theApp.BeginWorkerThread([&page, &rows] { ProtectMultipleFilesThreadProc(page, rows); });
    const qint64 stall = ServeUntilWorkerEnds();
    const int written = static_cast<int>(QDir(folder).entryList(QDir::Files).size());
    std::printf("files=%d failures=%d seconds=%.3f peak_kb=%ld baseline_kb=%ld longest_ui_wait_ms=%lld\n",
                static_cast<int>(inputs.size()), static_cast<int>(inputs.size()) - written,
                static_cast<double>(timer.nsecsElapsed()) / 1e9, PeakKb(), baselineKb, static_cast<long long>(stall));
    return prompts.lastText.startsWith(BATCH_COMPLETED_TEXT) && written == inputs.size() ? 0 : 1;
}

// Ten files a folder, three levels deep: a/b/c/file.pdf. Each copy ends in a comment of its own, so
// no two files have the same bytes, as no two documents of a real tree do.
int MakeTree(const QString& root, const QString& source, int count)
{
    QFile original(source);
    if (!original.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = original.readAll();
    for (int i = 0; i < count; ++i) {
        const QString folder = QStringLiteral("%1/a%2/b%3/c%4").arg(root).arg(i / 1000).arg(i / 100 % 10).arg(i / 10 % 10);
        if (i % 10 == 0 && !QDir().mkpath(folder))
            return 1;
        QFile copy(QStringLiteral("%1/doc-%2.pdf").arg(folder).arg(i));
        const QByteArray copied = bytes + "%" + QByteArray::number(i) + "\n";
        if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly) || copy.write(copied) != copied.size())
            return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    SilentPrompts prompts;
    kit::Prompts::Install(&prompts);
    const QStringList arguments = QCoreApplication::arguments();
    int status = 2;
    if (arguments.size() == 3 && arguments[1] == QLatin1String("duplicates"))
        status = Duplicates(arguments[2].toInt());
    else if (arguments.size() == 3 && arguments[1] == QLatin1String("search"))
        status = Search(arguments[2]);
    else if (arguments.size() == 5 && arguments[1] == QLatin1String("make-tree"))
        status = MakeTree(arguments[2], arguments[3], arguments[4].toInt());
    else if (arguments.size() >= 4 && arguments[1] == QLatin1String("protect"))
        status = Protect(arguments[2], arguments.mid(3), prompts);
    else
        std::fprintf(stderr, "usage: %s duplicates <count> | search <folder> | protect <folder> <input>... | "
                     "make-tree <folder> <source> <count>\n", argv[0]);
    theApp.ExitInstance();
    kit::Prompts::Install(nullptr);
    return status;
}

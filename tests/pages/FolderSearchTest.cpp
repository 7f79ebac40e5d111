// Searching a folder tree: which names are taken, in which order, and how the walk always ends.
#include "BatchTestSupport.h"
#include "HeldDescriptor.h"

#include <QDir>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Fixture for walks below `root`, a fresh test folder named tree; the helpers build the tree, and
// the checks read the page's list, the prompt record and the log.
class FolderSearch : public batch::ListPageTest {
protected:
    QString root = TestFolder(QStringLiteral("tree"));

    // Writes a PDF at `relativePath` below the root, making any missing folders first, and returns
    // its path built from the absolute folder, which is the form the tests compare with the listed
    // paths.
    QString Pdf(const QString& relativePath)
    {
        const QString path = root + QLatin1Char('/') + relativePath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        return batch::Pdf(QFileInfo(path).absolutePath(), QFileInfo(path).fileName());
    }
    // The search with the first file's password question answered. While the walk waits for the
    // password, long after it listed `folder`, the folder moves out of the tree and a link to
    // `target` takes its place.
    void SearchSwappingWhileAsked(const QString& folder, const QString& target)
    {
        // The swap is done inside the password dialog's callback, before the password is typed, so
        // it falls while the walk is paused on that file; the folder is moved into a separate test
        // folder so nothing of it stays in the tree.
        Search(root, [&] {
            prompts.AnswerMessage(kit::IDOK).AnswerModal([&](QDialog& prompt) {
                EXPECT_TRUE(QDir().rename(folder, TestFolder(QStringLiteral("moved-away")) + QStringLiteral("/x")));
                EXPECT_TRUE(QFile::link(target, folder));
                return batch::TypePassword(QStringLiteral("pw"))(prompt);
            });
        });
    }
    // A PDF at a path below the root given in bytes, which need not be valid UTF-8.
    void PdfAtBytes(const QByteArray& relativePath)
    {
        // A name with bytes that are not UTF-8 cannot pass through QString, so the file is written
        // under a plain name elsewhere and then moved with POSIX calls on raw bytes; only the last
        // folder of the path is made, enough for the one-level names used here, and a failed move
        // prints the path in hex.
        const QString made = batch::Pdf(TestFolder(QStringLiteral("made")), QStringLiteral("made.pdf"));
        const QByteArray path = QFile::encodeName(root) + '/' + relativePath;
        ::mkdir(path.left(path.lastIndexOf('/')).constData(), 0700);
        EXPECT_EQ(::rename(QFile::encodeName(made).constData(), path.constData()), 0) << path.toHex().constData();
    }
    QStringList LoggedFiles()
    {
        // Keeps the log lines that carry the marker and cuts the marker out, leaving the path each
        // one logs.
        return LogLines().filter(QStringLiteral("PDF file: ")).replaceInStrings(QStringLiteral("PDF file: "), QString());
    }
};

}  // namespace

TEST_F(FolderSearch, TakesPdfNamesInAnyCaseFromEveryFolderInNameOrder)
{
    // The order is by name bytes, with folders and files mixed: '.' sorts before capitals and
    // capitals before lower case, so .hidden, .pdf and Report.PDF come before a/ and b.pdf. Hidden
    // folders are searched, the extension matches in any case, and a name that is only .pdf
    // counts.
    const QStringList expected = {
        Pdf(QStringLiteral(".hidden/secret.pdf")),
        Pdf(QStringLiteral(".pdf")),
        Pdf(QStringLiteral("Report.PDF")),
        Pdf(QStringLiteral("a/deep/deeper/z.pdf")),
        Pdf(QStringLiteral("b.pdf")),
        Pdf(QStringLiteral("x.pdf/inner.pdf")),  // a folder named like a PDF is searched, not probed
    };
    // None of these three is taken: .pdf must end the name, pdf alone lacks the dot, and the
    // dotted folder holds no PDF.
    Pdf(QStringLiteral("notes.pdf.bak"));
    Pdf(QStringLiteral("pdf"));
    Pdf(QStringLiteral("dotted.folder/readme.txt"));
    Search(root);

    EXPECT_EQ(Listed(), expected);
    EXPECT_EQ(LoggedFiles(), expected);
    // The warning comes first, so the folder chooser is the second prompt recorded.
    EXPECT_EQ(prompts.shown().at(1).caption, QStringLiteral("Select folder to search file(s)"));
    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Please make sure that PDF file(s) is not corrupted.")});
    // Six, the size of `expected`.
    EXPECT_EQ(batch::Text(page, "m_stcFileCount"), QStringLiteral("Total number of files: [6]"));
    EXPECT_EQ(batch::Text(page, "m_stcStatus"), QStringLiteral("Click next to continue the process."));
    EXPECT_EQ(theApp.IsProcessRunning(), 0);

    // A second search finds everything listed already: no message, nothing added.
    Search(root);
    // The second search adds only its own opening warning, nothing about the duplicates, so the
    // message count goes from one to two.
    EXPECT_EQ(Listed(), expected);
    EXPECT_EQ(prompts.MessageTexts().size(), 2);
}

TEST_F(FolderSearch, LinkedFoldersAreNotEnteredSoALoopEnds)
{
    // Four links follow: two back to the root, one of them named like a PDF, one to a folder
    // outside the tree, and one to f.pdf. If a linked folder were entered, outside.pdf or a second
    // copy of the tree would be listed.
    const QString g = Pdf(QStringLiteral("sub/g.pdf"));
    const QString f = Pdf(QStringLiteral("f.pdf"));
    const QString elsewhere = TestFolder(QStringLiteral("elsewhere"));
    batch::Pdf(elsewhere, QStringLiteral("outside.pdf"));
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/loop")));
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/sub/back.pdf")));  // a linked folder named like a PDF
    ASSERT_TRUE(QFile::link(elsewhere, root + QStringLiteral("/elsewhere")));
    ASSERT_TRUE(QFile::link(f, root + QStringLiteral("/alias.pdf")));
    Search(root);

    // alias.pdf comes first by name; f.pdf is the same file and is left out without a message.
    EXPECT_EQ(Listed(), (QStringList{root + QStringLiteral("/alias.pdf"), g}));
    // Only the opening warning: neither the dropped duplicate nor the linked folders bring a
    // message.
    EXPECT_EQ(prompts.MessageTexts().size(), 1);
}

TEST_F(FolderSearch, AFolderIsSearchedByTheNameChosenSpacesIncluded)
{
    // Both "reports " and "reports" exist, so a chosen name with its trailing space trimmed would
    // find other.pdf instead.
    const QString chosen = Pdf(QStringLiteral("reports /chosen.pdf"));
    Pdf(QStringLiteral("reports/other.pdf"));
    Search(root + QStringLiteral("/reports "));

    EXPECT_EQ(Listed(), QStringList{chosen});
}

TEST_F(FolderSearch, ANameWithALineBreakCannotForgeALogLine)
{
    // The name holds a carriage return and a line feed, followed by text shaped like a result
    // line.
    const QString forger = Pdf(QStringLiteral("x\r\nOutput PDF file path: forged.pdf"));
    Search(root);

    EXPECT_EQ(Listed(), QStringList{forger});
    // In the log the break appears as the four characters \r\n; filtering on "PDF file" would
    // catch both prefixes, so a single match shows that no second line was started.
    const QString escaped = root + QStringLiteral("/x\\r\\nOutput PDF file path: forged.pdf");
    EXPECT_EQ(LogLines().filter(QStringLiteral("PDF file")), QStringList{QStringLiteral("PDF file: ") + escaped});
}

TEST_F(FolderSearch, AFolderSwappedForALinkDuringTheWalkIsNotEntered)
{
    // a-locked.pdf sorts before b, so its password question pauses the walk after b was listed but
    // before it is entered.
    const QString locked = batch::LockedPdf(root, QStringLiteral("a-locked.pdf"), QStringLiteral("pw"));
    Pdf(QStringLiteral("b/inner.pdf"));
    const QString outside = TestFolder(QStringLiteral("outside"));
    batch::Pdf(outside, QStringLiteral("MARKER-outside.pdf"));
    SearchSwappingWhileAsked(root + QStringLiteral("/b"), outside);

    // Neither inner.pdf, now outside the tree, nor MARKER-outside.pdf, behind the link, is listed.
    EXPECT_EQ(Listed(), QStringList{locked});
}

TEST_F(FolderSearch, AFileIsProbedInTheFolderWhereItWasFound)
{
    // Both files sit in sub, and `outside` holds damaged files under the same two names, so after
    // the swap any probe made through the path sub/ would reach a damaged file.
    const QString plain = Pdf(QStringLiteral("sub/b.pdf"));
    const QString locked =
        batch::LockedPdf(QFileInfo(plain).path(), QStringLiteral("a-locked.pdf"), QStringLiteral("pw"));
    const QString outside = TestFolder(QStringLiteral("outside"));
    batch::DamagedPdf(outside, QStringLiteral("a-locked.pdf"));
    batch::DamagedPdf(outside, QStringLiteral("b.pdf"));
    SearchSwappingWhileAsked(root + QStringLiteral("/sub"), outside);

    // Both are listed under their paths in sub, a-locked.pdf first by name.
    EXPECT_EQ(Listed(), (QStringList{locked, plain}));
    // mid(1) drops the opening warning; the only message left is the password question, so b.pdf
    // was not read through the link.
    EXPECT_EQ(prompts.MessageTexts().mid(1), QStringList{batch::ProtectedQuestion(locked)})
        << "nothing damaged was probed";
}

TEST_F(FolderSearch, ANameThatIsNotUtf8IsLoggedAsSkippedInEscapes)
{
    const QString good = Pdf(QStringLiteral("good.pdf"));
    // Five names hold bytes that are not valid UTF-8: four PDF names, one of them inside a folder,
    // and one .txt; the last name starts with a byte-order mark and is valid.
    for (const char* path : {"caf\xE9.pdf", "bad\xFF\xFE.pdf", "\xC3\xA9t\xE9.PDF", "d\xE9p/inner.pdf", "n\xE9.txt",
                             "\xEF\xBB\xBF" "bom.pdf"})
        PdfAtBytes(path);
    Search(root);

    // A leading byte-order mark is valid UTF-8 and stays in the name.
    EXPECT_EQ(Listed(), (QStringList{good, root + QStringLiteral("/\uFEFFbom.pdf")}));
    const QString file = QStringLiteral("File skipped, its name is not valid UTF-8: ") + root;
    const QString folder = QStringLiteral("Folder skipped, its name is not valid UTF-8: ") + root;
    // Skip lines come in byte order of the names, valid sequences shown as text and each invalid
    // byte as a \x escape; the folder is reported once and nothing inside it, and the .txt name
    // gets no line as it is not a PDF name.
    EXPECT_EQ(LogLines().filter(QStringLiteral("skipped")),
              (QStringList{file + QStringLiteral("/bad\\xFF\\xFE.pdf"), file + QStringLiteral("/caf\\xE9.pdf"),
                           folder + QStringLiteral("/d\\xE9p"), file + QStringLiteral("/ét\\xE9.PDF")}));
}

TEST_F(FolderSearch, AFolderThatCannotBeOpenedForAnotherReasonIsLoggedWithIt)
{
    const QString locked = batch::LockedPdf(root, QStringLiteral("a-locked.pdf"), QStringLiteral("pw"));
    Pdf(QStringLiteral("b/inner.pdf"));
    const QString vanishing = root + QStringLiteral("/b");
    // The folder is removed during the password prompt for a-locked.pdf, after b was listed, so
    // opening b fails and the log carries the system's error text.
    Search(root, [&] {
        prompts.AnswerMessage(kit::IDOK).AnswerModal([&](QDialog& prompt) {
            EXPECT_TRUE(QDir(vanishing).removeRecursively());
            return batch::TypePassword(QStringLiteral("pw"))(prompt);
        });
    });

    EXPECT_EQ(Listed(), QStringList{locked});
    EXPECT_EQ(LogLines().filter(QStringLiteral("skipped")),
              QStringList{QStringLiteral("Folder skipped, it cannot be opened (No such file or directory): ") + vanishing});
}

TEST_F(FolderSearch, WhereProcDoesNotLeadIntoAFolderItsFilesAreLoggedAndNotProbed)
{
    // Placed first by name: if it were probed, its password question would appear among the
    // messages.
    batch::LockedPdf(root, QStringLiteral("a-locked.pdf"), QStringLiteral("pw"));  // a probe would ask for it
    Pdf(QStringLiteral("sub/b.pdf"));
    // The descriptor folder is pointed at an empty test folder, where no descriptor can be found,
    // and cleared right after the search so the setting does not reach other tests.
    SetDescriptorFolderForTests(TestFolder(QStringLiteral("no-descriptors")));
    Search(root);
    SetDescriptorFolderForTests(QString());

    // Nothing listed and only the opening warning: both files were skipped before any probe, each
    // with a log line giving the reason.
    EXPECT_TRUE(Listed().isEmpty());
    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Please make sure that PDF file(s) is not corrupted.")});
    const QString skipped =
        QStringLiteral("File skipped, it cannot be opened through its folder (/proc does not lead there): ") + root;
    EXPECT_EQ(LogLines().filter(QStringLiteral("skipped")),
              (QStringList{skipped + QStringLiteral("/a-locked.pdf"), skipped + QStringLiteral("/sub/b.pdf")}));
}

TEST_F(FolderSearch, AFolderThatCannotBeReadIsSkippedAndLoggedOnce)
{
    const QString readable = Pdf(QStringLiteral("readable.pdf"));
    Pdf(QStringLiteral("closed/hidden-away.pdf"));
    const QString closed = root + QStringLiteral("/closed");
    // Mode 0 takes every permission off the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0), 0);
    {
        // The guard lasts only for the search; the mode is set back after it so the folder and its
        // content can be removed later.
        batch::FilePermissionsObeyed obeyed;
        Search(root);
    }
    ::chmod(QFile::encodeName(closed).constData(), 0700);

    EXPECT_EQ(Listed(), QStringList{readable});
    // Exactly one line for the folder, and hidden-away.pdf inside it is never listed.
    EXPECT_EQ(LogLines().count(QStringLiteral("Folder skipped, it cannot be read: ") + closed), 1);
}

TEST_F(FolderSearch, AChainOfFoldersDeeperThanTheOpenFileLimitIsWalkedToItsEnd)
{
    // Far below the usual 1024, so that the chain stays small; it is deeper than the limit all the same.
    constexpr int kSoftLimit = 256;
    // A soft limit cannot go above the hard one, so the hard limit is checked before the soft
    // limit is lowered to 256.
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_max, rlim_t{kSoftLimit});
    limit.rlim_cur = kSoftLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // 256 + 50 = 306 levels; "d/" repeated 306 times is 612 characters.
    const QString down = QStringLiteral("d/").repeated(kSoftLimit + 50);
    // Below the chain, and after a folder of it halfway and at the top: those two are reached only
    // once the walk has come back up through folders that it let go on the way down.
    const QStringList expected = {Pdf(down + QStringLiteral("bottom.pdf")),
                                  Pdf(down.left(down.size() / 2) + QStringLiteral("z.pdf")), Pdf(QStringLiteral("z.pdf"))};
    // Half of 612 characters is 306, that is 153 levels, so the middle z.pdf sits 153 folders
    // down; d sorts before z at every level, so bottom.pdf comes first and the two z.pdf files
    // follow on the way back up.
    Search(root);

    EXPECT_EQ(Listed(), expected);
    // No skip line: every folder on the chain was read although the chain is deeper than the
    // number of files the process may hold open; a failure prints the whole log.
    EXPECT_TRUE(LogLines().filter(QStringLiteral("skipped")).isEmpty()) << LogLines().join('\n').toStdString();
}

TEST_F(FolderSearch, AFolderLetGoThatMovedIsTakenAgainByItsNamesOrTheRestOfItIsSkipped)
{
    // A chain deep enough that, at its bottom, the walk holds neither of the folders halfway.
    const auto at = [](const QString& top, int depth) { return top + QStringLiteral("/d").repeated(depth); };
    // Two rows share one setup: the first moves only what lies below the 50th folder, the second
    // also renames the 50th to e inside the 49th.
    const struct {
        const char* name;
        bool renameTheFolderAbove;
        bool restSkipped;
    } rows[] = {
        {"the folders below one moved away", false, false},
        {"and that one renamed too", true, true},
    };
    int number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own chain folder and reads only the entries and log lines added after
        // `before` and `logBefore`, since the page keeps those of the earlier row.
        const QString top = TestFolder(QStringLiteral("chain%1").arg(++number));
        ASSERT_TRUE(QDir().mkpath(at(top, 100)));
        // The locked file at depth 100 pauses the walk at the bottom; depths 50 and 49 each hold a
        // z.pdf, reached only on the way back up.
        const QString locked = batch::LockedPdf(at(top, 100), QStringLiteral("bottom.pdf"), QStringLiteral("pw"));
        const QString inRenamed = batch::Pdf(at(top, 50), QStringLiteral("z.pdf"));
        const QString above = batch::Pdf(at(top, 49), QStringLiteral("z.pdf"));
        const QStringList before = Listed();
        const QStringList logBefore = LogLines();
        // While the walk waits for the bottom file's password, the folders below the 50th move out of
        // the chain, and the 50th itself may take another name.
        Search(top, [&] {
            prompts.AnswerMessage(kit::IDOK).AnswerModal([&](QDialog& prompt) {
                // Depth 51 and everything below it leave the chain for a moved folder numbered per
                // row.
                EXPECT_TRUE(QDir().rename(at(top, 51), TestFolder(QStringLiteral("moved%1").arg(number)) +
                                                           QStringLiteral("/x")));
                if (row.renameTheFolderAbove) {
                    // The walk had already listed the 49th folder's names, so the new e is never
                    // entered from there.
                    EXPECT_TRUE(QDir().rename(at(top, 50), at(top, 49) + QStringLiteral("/e")));
                }
                return batch::TypePassword(QStringLiteral("pw"))(prompt);
            });
        });

        const QStringList skipped = LogLines().mid(logBefore.size()).filter(QStringLiteral("skipped"));
        if (row.restSkipped) {
            // With the 50th renamed, its old name no longer leads to it: the rest of it, its z.pdf
            // included, is skipped with one line naming the old path, and the walk still goes on
            // to the 49th.
            EXPECT_EQ(Listed().mid(before.size()), (QStringList{locked, above}));
            EXPECT_EQ(skipped, QStringList{QStringLiteral("Rest of folder skipped, it was moved while the search ran: ") +
                                           at(top, 50)});
        } else {
            // With only the content below moved, the 50th is found again by its names, and its
            // z.pdf is listed between the bottom file and the one above, with no skip line.
            EXPECT_EQ(Listed().mid(before.size()), (QStringList{locked, inRenamed, above}));
            EXPECT_TRUE(skipped.isEmpty());
        }
    }
}

TEST_F(FolderSearch, StopEndsTheWalkAfterTheFileInHand)
{
    // a-locked.pdf sorts first, so the walk is paused on it before b.pdf and c/d.pdf.
    const QString locked = batch::LockedPdf(root, QStringLiteral("a-locked.pdf"), QStringLiteral("pw"));
    Pdf(QStringLiteral("b.pdf"));
    Pdf(QStringLiteral("c/d.pdf"));
    // Stop is pressed from inside the password callback, while the walk holds the locked file; the
    // Yes is queued before the click for the message the click brings up.
    Search(root, [this] {
        prompts.AnswerMessage(kit::IDOK);  // the question about the locked file
        prompts.AnswerModal([this](QDialog& prompt) {
            prompts.AnswerMessage(kit::IDYES);
            Click("m_btnStop");
            return batch::TypePassword(QStringLiteral("pw"))(prompt);
        });
    });

    // The file in hand is still taken, and nothing after it.
    EXPECT_EQ(Listed(), QStringList{locked});
    EXPECT_EQ(batch::Text(page, "m_stcFileCount"), QStringLiteral("Total number of files: [1]"));
    // Progress bar and Stop are hidden once the walk has ended.
    EXPECT_FALSE(Child<QWidget>(page, "m_progressBar")->isVisible());
    EXPECT_FALSE(Child<QWidget>(page, "m_btnStop")->isVisible());
}

TEST_F(FolderSearch, NoFolderChosenChangesNothingAndAnEmptyFindLogsNothing)
{
    const QString hint = batch::Text(page, "m_stcStatus");
    // An empty answer stands for a cancelled chooser and the second is a folder that does not
    // exist; both leave the worker idle and the status text as it was.
    for (const QString& chosen : {QString(), root + QStringLiteral("/no-such-folder")}) {
        // AnswerMessage() answers the warning shown before the chooser.
        prompts.AnswerMessage().AnswerFolder(chosen);
        Click("m_btnSearchFiles");
        EXPECT_FALSE(theApp.IsWorkerActive());
        EXPECT_EQ(batch::Text(page, "m_stcStatus"), hint);
    }
    Search(root);  // the folder holds no PDF
    EXPECT_TRUE(Listed().isEmpty());
    // An empty find shows another hint, clears the count and writes nothing.
    EXPECT_EQ(batch::Text(page, "m_stcStatus"), QStringLiteral("Add files to continue the process."));
    EXPECT_TRUE(batch::Text(page, "m_stcFileCount").isEmpty());
    // A log with no lines reads back as one empty string.
    EXPECT_EQ(LogLines(), QStringList{QString()});
}

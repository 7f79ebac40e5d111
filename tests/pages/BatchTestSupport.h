// Shared by the batch flow's tests: small input files, and the file list page and the batch output
// page opened on their own.
#pragma once

#include "FileListModel.h"
#include "MultipleFilesDlg.h"
#include "PdfFixtures.h"
#include "SealkitProjApp.h"
#include "ScriptedPrompts.h"
#include "TestUtil.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace batch {

// A one-page PDF with a title, in folder.
inline QString Pdf(const QString& folder, const QString& name, const QString& title = QStringLiteral("Plain"))
{
    return PdfFixtures::WritePdf(folder + QLatin1Char('/') + name, {.pages = 1, .info = {{"Title", title}}});
}

// A PDF that needs `userPassword` to open (AES-256, owner password "boss").
inline QString LockedPdf(const QString& folder, const QString& name, const QString& userPassword)
{
    const QString plain = Pdf(TestFolder(QStringLiteral("plain-sources")), name, QStringLiteral("Locked"));
    const QString locked = folder + QLatin1Char('/') + name;
    EXPECT_TRUE(PdfFixtures::Encrypt(plain, locked, PdfFixtures::Cipher::Aes256, userPassword, QStringLiteral("boss")));
    return locked;
}

// A file named like a PDF that is none.
inline QString DamagedPdf(const QString& folder, const QString& name)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.7\nthis is not a document\n");
    return path;
}

inline QByteArray Digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

inline QStringList ListedPaths(const CFileListModel& list)
{
    QStringList paths;
    for (const FileListRow& row : list.Rows())
        paths << row.Path();
    return paths;
}

inline QString Text(QWidget& page, const char* label)
{
    return Child<QLabel>(page, label)->text();
}

// The password prompt answered with this password (it is expected to be accepted).
inline ScriptedPrompts::ModalScript TypePassword(const QString& password)
{
    return [password](QDialog& prompt) {
        Child<QLineEdit>(prompt, "m_editPassword")->setText(password);
        Child<QAbstractButton>(prompt, "m_btnOK")->click();
        return prompt.result();
    };
}

inline ScriptedPrompts::ModalScript CancelPrompt()
{
    return [](QDialog& prompt) {
        Child<QAbstractButton>(prompt, "m_btnCancel")->click();
        return prompt.result();
    };
}

inline QString ProtectedQuestion(const QString& path)
{
    return path + QStringLiteral(" \r\nFile is password protected, please enter password to continue the process.");
}

// The log's bytes hold this text nowhere, in the log's own encoding.
inline bool LogNeverHolds(const QString& text)
{
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return !LogBytes().contains(utf16);
}

// While it lives, this thread, and the threads it starts, obey file permissions even when the tests
// run as root: a folder closed with chmod is then closed to the program too.
class FilePermissionsObeyed {
public:
    FilePermissionsObeyed()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct dropped[2] = {m_saved[0], m_saved[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = syscall(SYS_capset, &m_header, dropped) == 0;
    }
    ~FilePermissionsObeyed()
    {
        if (m_dropped)
            syscall(SYS_capset, &m_header, m_saved);
    }
    FilePermissionsObeyed(const FilePermissionsObeyed&) = delete;
    FilePermissionsObeyed& operator=(const FilePermissionsObeyed&) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

// A file list page opened on its own, with a fresh log.
class ListPageTest : public ::testing::Test {
protected:
    ListPageTest() : page(nullptr)
    {
        theApp.CreateLogFile();
        page.Create();
        page.show();
    }
    void Click(const char* button) { Child<QAbstractButton>(page, button)->click(); }

    // Add PDF files with these paths chosen; `answers` scripts what the probe then asks.
    void Add(const QStringList& paths, const std::function<void()>& answers = {})
    {
        prompts.AnswerMessage();  // "Please make sure that PDF file(s) is not corrupted."
        prompts.AnswerOpenFiles(paths);
        if (answers)
            answers();
        Click("m_btnAddFiles");
        EXPECT_TRUE(WaitForWorkers());
    }
    // Search PDF files in this folder; `answers` scripts what the probe then asks.
    void Search(const QString& folder, const std::function<void()>& answers = {})
    {
        prompts.AnswerMessage();
        prompts.AnswerFolder(folder);
        if (answers)
            answers();
        Click("m_btnSearchFiles");
        EXPECT_TRUE(WaitForWorkers());
    }
    QStringList Listed() { return ListedPaths(page.FileList()); }

    ScriptedPrompts prompts;
    CMultipleFilesDlg page;
};

}  // namespace batch

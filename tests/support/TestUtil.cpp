#include "TestUtil.h"

#include "SealkitProjApp.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

QByteArray LogBytes()
{
    QFile file(theApp.m_strLogFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList LogLines()
{
    const QByteArray bytes = LogBytes();
    if (bytes.size() < 2)
        return {};
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                            (bytes.size() - 2) / 2);
    QStringList lines = text.split(QStringLiteral("\r\n"));
    // Drop the header line and the empty line after it; the last element is what follows the last
    // line end (empty when the log ends with one).
    if (lines.size() >= 2)
        lines.erase(lines.begin(), lines.begin() + 2);
    return lines;
}

QString TestFolder(const QString& name)
{
    const QString path = QDir(QString::fromLocal8Bit(qgetenv("SEALKIT_TEST_ROOT"))).filePath(name);
    QDir().mkpath(path);
    return path;
}

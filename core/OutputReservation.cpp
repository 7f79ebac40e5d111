/*
 * Takes an output name by creating it exclusively as an empty 0600 file, trying the name, then
 * 0name, 1name and so on. The place to start again is kept per full unnumbered path, and Release
 * removes a placeholder still marked reserved, then clears the mark.
 */
#include "OutputReservation.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

void OutputReservation::Release()
{
    if (reserved)
        ::unlink(QFile::encodeName(path).constData());
    reserved = false;
}

OutputReservation COutputNameReserver::Reserve(const QString& folder, const QString& name)
{
    const QString unnumbered = folder + name;
    int number = m_nextNumber.value(unnumbered, -1);
    OutputReservation output;
    for (;; ++number) {
        output.path = number < 0 ? unnumbered : folder + QString::number(number) + name;
        const int fd = ::open(QFile::encodeName(output.path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            output.reserved = true;
            m_nextNumber.insert(unnumbered, number + 1);
            return output;
        }
        // Any error but EEXIST, or reaching INT_MAX, returns with reserved false and that errno.
        if (errno != EEXIST || number == INT_MAX) {
            output.error = errno;
            return output;
        }
    }
}

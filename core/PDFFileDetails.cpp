/*
 * Reads the engine's analysis text: whether the encryption item marks a file encrypted, and a raw
 * PDF date in readable form.
 */
#include "PDFFileDetails.h"

bool IsEncryptedAnalysisItem(const QString& encryptionItem)
{
    return encryptionItem.compare(QStringLiteral("None"), Qt::CaseInsensitive) != 0;
}

QString FormatPdfDate(const QString& rawDate)
{
    QString rest = rawDate;
    rest.remove(QStringLiteral("D:"));
    // take never takes more than is left: "D:2018" gives "2018-- ::", and anything after the
    // seconds, such as a time zone, is dropped.
    const auto take = [&rest](qsizetype count) {
        const QString group = rest.left(count);
        rest.remove(0, group.size());
        return group;
    };
    const QString year = take(4);
    const QString month = take(2);
    const QString day = take(2);
    const QString hour = take(2);
    const QString minute = take(2);
    const QString second = take(2);
    return year + QLatin1Char('-') + month + QLatin1Char('-') + day + QLatin1Char(' ') + hour + QLatin1Char(':') +
           minute + QLatin1Char(':') + second;
}

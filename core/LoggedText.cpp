/*
 * Escapes text for the run log one UTF-16 unit at a time. AppendLogged holds the single rule for a
 * unit, and LoggedText feeds it a QString. LoggedRawName first splits raw bytes into well-formed
 * UTF-8 sequences, decodes each one and feeds its units to the same rule, writing every other byte
 * as \xNN.
 */
#include "LoggedText.h"

namespace {

void AppendLogged(QString& logged, QChar ch)
{
    switch (const char16_t unit = ch.unicode()) {
    case u'\n': logged += QLatin1String("\\n"); break;
    case u'\r': logged += QLatin1String("\\r"); break;
    case u'\t': logged += QLatin1String("\\t"); break;
    default:
        // Surrogate units (0xD800-0xDFFF) fall to the last branch and are kept, so the pair that
        // LoggedRawName makes for a four-byte character stays one character.
        if (unit < 0x20 || unit == 0x7F)
            logged += QString::asprintf("\\x%02X", static_cast<unsigned>(unit));
        else if ((unit >= 0x80 && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029)
            logged += QString::asprintf("\\u%04X", static_cast<unsigned>(unit));
        else
            logged += ch;
    }
}

// The length of the well-formed UTF-8 sequence that bytes begin with (no overlong form, no
// surrogate, nothing above U+10FFFF); 0 when they begin with none.
qsizetype Utf8SequenceLength(QByteArrayView bytes)
{
    const auto byte = [&bytes](qsizetype at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed second-byte ranges reject what the lead alone would allow. After E0, a
        // second byte under A0 would be overlong, and after ED one above 9F would be a surrogate.
        // After F0, one under 90 is overlong, and after F4 one above 8F lies past U+10FFFF.
        secondLow = lead == 0xE0 ? 0xA0 : 0x80;
        secondHigh = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        secondLow = lead == 0xF0 ? 0x90 : 0x80;
        secondHigh = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size check comes first, so a sequence cut off at the end returns 0 before byte(1) is
    // read.
    if (bytes.size() < length || byte(1) < secondLow || byte(1) > secondHigh)
        return 0;
    for (qsizetype at = 2; at < length; ++at) {
        if (byte(at) < 0x80 || byte(at) > 0xBF)
            return 0;
    }
    return length;
}

}  // namespace

QString LoggedText(const QString& text)
{
    QString logged;
    logged.reserve(text.size());
    for (const QChar ch : text)
        AppendLogged(logged, ch);
    return logged;
}

QString LoggedRawName(QByteArrayView bytes)
{
    QString logged;
    logged.reserve(bytes.size());
    while (!bytes.isEmpty()) {
        const qsizetype length = Utf8SequenceLength(bytes);
        if (length == 0) {
            logged += QString::asprintf("\\x%02X", static_cast<unsigned char>(bytes.front()));
            // Only one byte is skipped, so the next one is tried as a lead: FF 41 is written as
            // \xFF and then A.
            bytes = bytes.sliced(1);
        } else {
            // Decoded here, not by a decoder that might take a byte-order mark for no character.
            const auto byte = [&bytes](qsizetype at) { return char32_t{static_cast<unsigned char>(bytes[at])}; };
            // The lead keeps 7 - length bits (0x7F >> 2 = 0x1F for two bytes). Example: C3 A9
            // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
            char32_t codePoint = byte(0) & (length == 1 ? 0x7Fu : 0x7Fu >> length);
            for (qsizetype at = 1; at < length; ++at)
                codePoint = (codePoint << 6) | (byte(at) & 0x3Fu);
            for (const char16_t unit : QChar::fromUcs4(codePoint))
                AppendLogged(logged, QChar(unit));
            bytes = bytes.sliced(length);
        }
    }
    return logged;
}

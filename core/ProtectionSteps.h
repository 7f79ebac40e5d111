#pragma once

#include <QString>

#include <array>

class CPdfEngine;

// The steps that both protection runs take once a document is loaded, each answering the failure's
// text (empty on success), so neither run can call a failed file protected.

// Said of a file whose work ended on something other than an engine failure (memory ran out).
inline const QString UNEXPECTED_FAILURE_MESSAGE = QStringLiteral("An unexpected error ended the work on this file.");

// The nine document-information values in key order: version, author, title, subject, keywords,
// creator, producer, creation date, modification date.
using InformationValues = std::array<QString, 9>;

// Sets every entry, logging each as its label followed at once by the value as the log writes it.
QString SetLoggedInformation(CPdfEngine& engine, const InformationValues& values);

// Encodes the permissions and encrypts with the passwords and level of the application object.
QString EncryptWithSettings(CPdfEngine& engine);

#pragma once

#include <QString>

class CPdfEngine;

// Shown when the engine library or one of its entry points cannot be found.
inline const QString ENGINE_MISSING_MESSAGE =
    QStringLiteral("The PDF engine library could not be loaded. Please reinstall Brelvo Sealkit.");

// What went wrong in the engine's last failed call, in the words of the engine message table;
// a missing library, or a code that the table lacks, still gives a text.
QString DescribeEngineFailure(CPdfEngine& engine);

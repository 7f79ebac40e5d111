/*
 * Picks the missing-library message, else the app table's text for the engine's last error code,
 * else a generic text carrying that code.
 */
#include "EngineFailure.h"

#include "PdfEngine.h"
#include "SealkitProjApp.h"

QString DescribeEngineFailure(CPdfEngine& engine)
{
    if (!engine.IsUsable())
        return ENGINE_MISSING_MESSAGE;
    const int code = engine.DPLLastErrorCode();
    const QString message = theApp.GetEngineErrorMessage(code);
    if (!message.isEmpty())
        return message;
    return QStringLiteral("The PDF engine failed (error %1).").arg(code);
}

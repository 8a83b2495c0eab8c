// Whatever a page sends as a diagnostic becomes one bounded log line.
#include "ScriptDiagnosticText.h"
#include "FuzzedVar.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data (bytes, size);
    const auto diagnostic = varnel::fuzz::makeVar (data);
    const auto line = varnel::formatScriptDiagnosticLine (diagnostic);

    if (line.containsAnyOf ("\r\n") || line.length() > 1203)
        __builtin_trap();

    varnel::isScriptErrorDiagnostic (diagnostic);
    return 0;
}

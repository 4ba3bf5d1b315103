// The test provider's journal and its failure switch, shared with the tests:
// every call it receives is a line of the root file C:\abprov.log; the
// registry value "Fail" under HKCU\Software\Tessaline Test\abprov, "NAME N
// HRESULT" in hex, makes the Nth call named NAME fail with that result.
#pragma once

#define ABPROV_JOURNAL "C:\\abprov.log"
#define ABPROV_KEY "Software\\Tessaline Test\\abprov"

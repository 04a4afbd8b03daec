// dll_main.cc -- closes the library when the process detaches the DLL.
#include <windows.h>

#include "isokit.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Only process detach matters: the one context is process-wide, threads own nothing of it.
    if (reason == DLL_PROCESS_DETACH) IsoClose();
    return TRUE;
}

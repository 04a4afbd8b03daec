// message_win32.cc -- the library's single message, in a message box with no owner window.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace isokit::platform {

void showMessage(const char *text) {
#if defined(ISOKIT_TEST_HOOKS)
    // Test builds run unattended: the message goes to standard error, where a test can see it,
    // through the raw handle so that nothing is allocated while the library recovers from a fault.
    DWORD written = 0;
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    WriteFile(err, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    WriteFile(err, "\r\n", 2, &written, nullptr);
#else
    MessageBoxA(nullptr, text, nullptr, MB_OK);
#endif
}

}  // namespace isokit::platform

// Entry of the setup stub: one modal dialog, exit code 0 whatever happened in it.
#include <stdlib.h>
#include <windows.h>

#include "app/dialog.h"
#include "app/dialog_ids.h"
#include "app/languages.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    app_instance = instance;
    DialogBoxParamA(instance, MAKEINTRESOURCEA(DLG_SETUP), nullptr, setup_dialog_proc, 0);
    release_heading_font();
    return 0;
}

// The stub's own start-up, in place of MinGW's (linked with -nostartfiles): msvcrt.dll sets its C runtime up
// itself when it is loaded, and the stub needs nothing else that MinGW's start-up code provides (argument
// vectors, constructor lists, TLS callbacks, pseudo-relocations). cmake/stub-checks.ld.in fails the link when
// one of them appears. Its arguments are those that MinGW's start-up passes to WinMain.
#ifdef __i386__
#define ALIGNED_ENTRY __attribute__((force_align_arg_pointer))  // a 32-bit program starts on a 4-byte aligned stack
#else
#define ALIGNED_ENTRY
#endif
extern "C" ALIGNED_ENTRY void WinMainCRTStartup() {
    // The command line past the program's name, quoted or not, and the blanks after it. Unsigned: bytes above
    // 127 (a folder name in the code page) belong to the name.
    const unsigned char* arguments = reinterpret_cast<const unsigned char*>(GetCommandLineA());
    int quoted = 0;
    while (*arguments > ' ' || (*arguments && quoted)) {
        if (*arguments == '"')
            quoted = !quoted;
        ++arguments;
    }
    while (*arguments && *arguments <= ' ')
        ++arguments;
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
    // The C runtime's exit, as MinGW's start-up ends: it flushes and closes the streams left open.
    exit(WinMain(GetModuleHandleA(nullptr), nullptr, reinterpret_cast<LPSTR>(const_cast<unsigned char*>(arguments)),
                 show));
}

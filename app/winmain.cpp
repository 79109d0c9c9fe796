// Entry of the setup stub: the dialog, or with /S the same install without any window. The dialog's run
// ends with 0 whatever happened in it; an unattended one with a SetupExitCode.
#include <stdlib.h>
#include <windows.h>

#include "app/command_line.h"
#include "app/dialog.h"
#include "app/dialog_ids.h"
#include "app/install.h"
#include "app/install_log.h"
#include "app/languages.h"

namespace {

const char kUsageCaption[] = "  Setup Ordavin";
const char kLogNotOpened[] = "Cannot open the log file. The setup runs without a log.";

// /S: a command line that is not understood does nothing but say so in the log, if it can.
int run_unattended(SetupRun* run) {
    if (run->options.not_understood || run->options.usage || (run->options.log_path[0] && !run->log)) {
        log_line(run->log, "failed: command line not understood (setup /? lists the options)");
        return EXIT_BAD_COMMAND_LINE;
    }
    return install_unattended(run);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
    app_instance = instance;
    // Static: the record is large for a stack that the dialog's own calls share.
    static SetupRun run;
    parse_command_line(arguments, &run.options);
    run.log = run.options.log_path[0] ? open_install_log(run.options.log_path) : nullptr;
    int result = 0;
    if (run.options.silent) {
        result = run_unattended(&run);
    } else if (run.options.usage) {
        MessageBoxA(nullptr, kUsageText, kUsageCaption, MB_OK | MB_ICONINFORMATION);
    } else {
        // Options the dialog does not know are ignored, as they always were. A log that was asked for and
        // cannot be made is said before anything happens, with its name as the caption.
        if (run.options.log_path[0] && !run.log)
            MessageBoxA(nullptr, kLogNotOpened, run.options.log_path, MB_OK | MB_ICONWARNING);
        DialogBoxParamA(instance, MAKEINTRESOURCEA(DLG_SETUP), nullptr, setup_dialog_proc,
                        reinterpret_cast<LPARAM>(&run));
        release_heading_font();
    }
    close_install_log(run.log);
    return result;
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

// Entry of the setup stub: the dialog, or with /S the same install without any window. The dialog's run
// ends with 0 whatever happened in it; an unattended one with a SetupExitCode.
#include <stdlib.h>
#include <windows.h>

#include <commctrl.h>

#include "app/command_line.h"
#include "app/dialog.h"
#include "app/dialog_ids.h"
#include "app/install.h"
#include "app/install_log.h"
#include "app/language_dialog.h"
#include "app/languages.h"

namespace {

const char kUsageCaption[] = "  Setup Ordavin";

// /S: a command line that is not understood does nothing but say so in the log, if it can: a log that is
// none of the files an install into the proposed folder would write.
int run_unattended(SetupRun* run) {
    if (run->options.not_understood || run->options.usage || run->log_refused) {
        if (!run->log_refused && install_log_path()) {
            InstallChoice choice;
            propose_install(&run->options, &choice);
            if (!log_is_installed_file(choice.folder))
                log_line(install_log_open(), "failed: command line not understood (setup /? lists the options)");
        }
        return EXIT_BAD_COMMAND_LINE;
    }
    return install_unattended(run);
}

}  // namespace

// ARGUMENTS: the command line past the program's name, wide, so that a folder keeps every character it has.
static int setup_main(HINSTANCE instance, const wchar_t* arguments) {
    app_instance = instance;
    // Static: the record is large for a stack that the dialog's own calls share.
    static SetupRun run;
    parse_command_line(arguments, &run.options);
    // The log is checked now and made only once the install folder is known.
    run.log_refused = run.options.log_path[0] && !install_log_prepare(run.options.log_path);
    int result = 0;
    if (run.options.verify && !run.options.not_understood && !run.options.usage && !run.log_refused) {
        result = verify_installed(&run);
        if (!run.options.silent) {
            // The answer in a message, in the system's language: no dialog has chosen one.
            UiLanguage = is_german_system() ? UI_GERMAN : UI_ENGLISH;
            const int text = result == EXIT_INSTALLED ? TEXT_VERIFIED_WHOLE
                             : result == EXIT_DIFFERS ? TEXT_VERIFIED_DIFFERS
                                                      : TEXT_NOT_INSTALLED;
            MessageBoxA(nullptr, ui_text(text), kUsageCaption,
                        MB_OK | (result == EXIT_INSTALLED ? MB_ICONINFORMATION : MB_ICONWARNING));
            result = 0;
        }
    } else if (run.options.silent) {
        result = run_unattended(&run);
    } else if (run.options.usage) {
        MessageBoxA(nullptr, kUsageText, kUsageCaption, MB_OK | MB_ICONINFORMATION);
    } else {
        // Options the dialog does not know are ignored, as they always were. A log that was asked for and
        // cannot be made is said before anything happens, with its name as the caption.
        if (run.log_refused)
            message_box(nullptr, ui_text_or_english(TEXT_LOG_NOT_OPENED), run.options.log_path,
                        MB_OK | MB_ICONWARNING);
        // The progress bar's class.
        INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&classes);
        // The wide call: what a person types into the folder field keeps its characters. The dialog ends
        // with 0, or EXIT_CANCELLED after an install its user cancelled.
        const INT_PTR ended = DialogBoxParamW(instance, MAKEINTRESOURCEW(DLG_SETUP), nullptr, setup_dialog_proc,
                                              reinterpret_cast<LPARAM>(&run));
        result = ended == EXIT_CANCELLED ? EXIT_CANCELLED : 0;
        release_heading_font();
    }
    close_install_log();
    return result;
}

// The stub's own start-up, in place of MinGW's (linked with -nostartfiles): msvcrt.dll sets its C runtime up
// itself when it is loaded, and the stub needs nothing else that MinGW's start-up code provides (argument
// vectors, constructor lists, TLS callbacks, pseudo-relocations). cmake/stub-checks.ld.in fails the link when
// one of them appears.
#ifdef __i386__
#define ALIGNED_ENTRY __attribute__((force_align_arg_pointer))  // a 32-bit program starts on a 4-byte aligned stack
#else
#define ALIGNED_ENTRY
#endif
extern "C" ALIGNED_ENTRY void WinMainCRTStartup() {
    // The command line past the program's name, quoted or not, and the blanks after it.
    const wchar_t* arguments = GetCommandLineW();
    int quoted = 0;
    while (*arguments > L' ' || (*arguments && quoted)) {
        if (*arguments == L'"')
            quoted = !quoted;
        ++arguments;
    }
    while (*arguments && *arguments <= L' ')
        ++arguments;
    // The C runtime's exit, as MinGW's start-up ends: it flushes and closes the streams left open.
    exit(setup_main(GetModuleHandleW(nullptr), arguments));
}

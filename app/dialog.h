// The setup dialog: its procedure and the helpers of its initialisation.
#pragma once
#include <windows.h>

// The heading font; its height is set when the dialog initialises.
extern LOGFONTA heading_font;

// The dialog's procedure. WM_INITDIALOG's parameter is the run's SetupRun (app/install.h), or null for a
// run without options and without a log.
INT_PTR CALLBACK setup_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Moves WINDOW to the centre of the desktop, keeping its size and Z order, without activating it.
void center_on_desktop(HWND window);

// Closes every top-level window of WINDOW_CLASS: each is first asked with WM_CLOSE, so that the product
// can save its work or ask its user, and waited for; one still there after that is sent WM_DESTROY, until
// none is left. Bounded: each message gets at most TIMEOUT_MS to be answered, and so does a window to close
// after WM_CLOSE; a window that does not answer in time is not sent anything again (one still busy with
// WM_CLOSE is not destroyed), and at most MAX_ROUNDS searches are made, so a window that survives or a
// hung thread cannot hold the setup. Returns the number of such windows still present at the end (0 when
// all are gone).
int close_running_product(const char* window_class, int max_rounds, UINT timeout_ms);

// close_running_product for the product's own windows, with the setup's bounds: at the start of every run.
void close_product_windows();

// Releases the heading font once the dialog has ended.
void release_heading_font();

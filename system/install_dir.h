// The install folder: the proposal shown when the dialog opens, the record kept for the next run, and the
// shell's folder browser behind the "..." button.
#pragma once
#include <windows.h>

// Fills OUT (PATH_SIZE characters) with the folder to propose: the folder recorded by an earlier install (which
// is then handed to RECORDED, when given: the caller looks at what it holds), else "ZUNO" inside the
// system's programs folder. Left empty only when no candidate fits a path buffer.
void default_install_dir(wchar_t* out, void (*recorded)(const wchar_t* folder));

// Fills OUT (PATH_SIZE characters) with the machine's "ProgramFilesDir", or leaves it empty.
void program_files_dir(wchar_t* out);

// Fills OUT (PATH_SIZE characters) with the folder where the setup keeps the records of its runs for the
// account that runs it ("AppData\Local\Pellamor\ZUNO\Setup" in its profile, which nobody else may
// write), made when missing. False when there is none.
bool setup_records_folder(wchar_t* out);

// Records FOLDER, exactly as typed, as "Dir" in the per-user key. Silent on failure.
void save_install_dir(const wchar_t* folder);

// Runs the folder browser, starting at the folder named by the field (or its parent); on OK the chosen
// folder replaces the field's text, on Cancel the field is left alone.
void browse_for_folder(HWND dialog, int field_id);

// Browser callback: selects the start item list (DATA) once the browser has initialised. Returns 0.
int CALLBACK browse_callback(HWND browser, UINT message, LPARAM param, LPARAM data);

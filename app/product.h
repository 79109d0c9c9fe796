// The product this setup installs, as the user sees it: in the dialog's heading and title, the success
// message and the system's list of installed software.
#pragma once

#include "archive/product_files.h"

const char kProductName[] = "Ordavin";
const char kProductVersion[] = "1.10";
const char kPublisher[] = "Pellamor";

// The product's program and its uninstaller (archive/product_files.h), as the install's paths take them.
const wchar_t kProgramFile[] = L"" PRODUCT_PROGRAM;
const wchar_t kUninstaller[] = L"" PRODUCT_UNINSTALLER;

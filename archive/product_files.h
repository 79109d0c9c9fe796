// The files of the product that the setup leads to, at the top of the install folder: its program (the
// shortcuts) and its uninstaller (the uninstall entry's command). The setup makes neither link to one it did
// not install, and mksetup warns of a product without them.
#pragma once

#define PRODUCT_PROGRAM "ZUNO.exe"
#define PRODUCT_UNINSTALLER "UnInst.exe"

const char kProductProgram[] = PRODUCT_PROGRAM;
const char kProductUninstaller[] = PRODUCT_UNINSTALLER;

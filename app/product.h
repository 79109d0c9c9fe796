// The product this setup installs, as the user sees it: in the dialog's heading and title, the success
// message and the system's list of installed software.
#pragma once

const char kProductName[] = "Ordavin";
const char kProductVersion[] = "1.10";
const char kPublisher[] = "Pellamor";

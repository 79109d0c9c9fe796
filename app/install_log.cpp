// The install log: lines appended and written through at once.
#include "app/install_log.h"

#include <stdarg.h>

FILE* open_install_log(const char* path) {
    return fopen(path, "a");
}

void close_install_log(FILE* log) {
    if (log)
        fclose(log);
}

void log_line(FILE* log, const char* format, ...) {
    if (!log)
        return;
    va_list arguments;
    va_start(arguments, format);
    vfprintf(log, format, arguments);
    va_end(arguments);
    fputc('\n', log);
    fflush(log);
}

void log_file(FILE* log, const char* what, const char* name, const char* reason) {
    if (reason)
        log_line(log, "%s %s: %s", what, name, reason);
    else
        log_line(log, "%s %s", what, name);
}

/* Swaps two names in a folder as fast as it can until it is killed (renameat2 with RENAME_EXCHANGE): the
   folder of a file's path and a link to a folder outside, for the race test of the install. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: flip_names FOLDER NAME OTHER\n");
        return 2;
    }
    int folder = open(argv[1], O_DIRECTORY | O_RDONLY);
    if (folder < 0 || syscall(SYS_renameat2, folder, argv[2], folder, argv[3], RENAME_EXCHANGE) != 0) {
        perror("flip_names");
        return 1;
    }
    for (;;)
        syscall(SYS_renameat2, folder, argv[2], folder, argv[3], RENAME_EXCHANGE);
}

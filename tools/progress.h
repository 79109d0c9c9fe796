// One line on stderr that tells how far a long run of mksetup is: bytes done of the total, the rate and the
// time left, rewritten in place at most five times a second. A line printed meanwhile on the same terminal
// clears it first (clear); the next update draws it again.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>

struct Progress {
    bool shown = false;       // on a terminal, or asked for
    uint64_t total = 0, done = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now(), drawn;
    bool on_screen = false;

    void add(uint64_t bytes) {
        done += bytes;
        if (!shown)
            return;
        auto now = std::chrono::steady_clock::now();
        if (on_screen && now - drawn < std::chrono::milliseconds(200) && done < total)
            return;
        drawn = now;
        on_screen = true;
        const uint64_t shown_done = std::min(done, total);
        double seconds = std::chrono::duration<double>(now - started).count();
        double rate = seconds > 0 ? (double)shown_done / seconds : 0;
        char left[32] = "";
        if (rate > 0 && shown_done < total) {
            long rest = (long)((double)(total - shown_done) / rate + 0.5);
            snprintf(left, sizeof left, ", %ld:%02ld left", rest / 60, rest % 60);
        }
        fprintf(stderr, "\r%.1f of %.1f MiB (%.0f%%), %.1f MiB/s%s\033[K", (double)shown_done / 1048576.0,
                (double)total / 1048576.0, total ? 100.0 * (double)shown_done / (double)total : 100.0,
                rate / 1048576.0, left);
        fflush(stderr);
    }
    void clear() {
        if (on_screen) {
            fputs("\r\033[K", stderr);
            fflush(stderr);
        }
        on_screen = false;
    }
};

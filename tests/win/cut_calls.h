// The handle calls of a setup that is killed at its call number `at`: from there on nothing it asks for
// happens, while its handles still close (as the system closes a dead process's), so that what it had set
// to happen on closing happens. Calls are counted from when the fake is put in.
#pragma once
#include <windows.h>
#include <winternl.h>

#include "system/name_walk.h"

namespace cut_calls {

struct Cut {
    int at = -1;        // the first call that does not happen; -1: none is cut
    int calls = 0;      // calls so far
};

inline Cut* g_cut = nullptr;
inline HandleCalls g_real;

const NTSTATUS kDead = (NTSTATUS)0xC0000022L;   // STATUS_ACCESS_DENIED

// Counts the call; true when it is not to happen.
inline bool dead() {
    const int call = g_cut->calls++;
    return g_cut->at >= 0 && call >= g_cut->at;
}

inline NTSTATUS NTAPI create(HANDLE* out, ACCESS_MASK access, OBJECT_ATTRIBUTES* name, IO_STATUS_BLOCK* io,
                             LARGE_INTEGER* size, ULONG attributes, ULONG share, ULONG disposition, ULONG options,
                             void* ea, ULONG ea_size) {
    if (dead())
        return kDead;
    return g_real.create(out, access, name, io, size, attributes, share, disposition, options, ea, ea_size);
}
inline NTSTATUS NTAPI query(HANDLE file, IO_STATUS_BLOCK* io, void* info, ULONG size, FILE_INFORMATION_CLASS kind) {
    return dead() ? kDead : g_real.query(file, io, info, size, kind);
}
inline NTSTATUS NTAPI set(HANDLE file, IO_STATUS_BLOCK* io, void* info, ULONG size, FILE_INFORMATION_CLASS kind) {
    return dead() ? kDead : g_real.set(file, io, info, size, kind);
}
inline NTSTATUS NTAPI listed(HANDLE dir, const wchar_t* name, size_t length, ULONG* attributes, uint64_t* id) {
    return dead() ? kDead : g_real.listed(dir, name, length, attributes, id);
}
inline BOOL WINAPI read(HANDLE file, void* data, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
    return dead() ? FALSE : g_real.read(file, data, count, done, overlapped);
}
inline BOOL WINAPI write(HANDLE file, const void* data, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
    return dead() ? FALSE : g_real.write(file, data, count, done, overlapped);
}
inline BOOL WINAPI flush(HANDLE file) {
    return dead() ? FALSE : g_real.flush(file);
}
inline BOOL WINAPI close(HANDLE handle) {
    dead();
    return g_real.close(handle);
}

// The fake in place of the real calls while it lives.
class Installed {
public:
    explicit Installed(Cut* cut) : saved_(handle_calls) {
        g_cut = cut;
        g_real = saved_;
        handle_calls = {create, query, set, listed, read, write, flush, close};
    }
    ~Installed() {
        handle_calls = saved_;
        g_cut = nullptr;
    }

private:
    HandleCalls saved_;
};

}  // namespace cut_calls

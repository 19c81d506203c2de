/*
 * Switches a range of pages between no access and read-write.
 */
#include "pages.h"

#ifdef _WIN32

#include <windows.h>

void close_pages(void* start, std::size_t bytes) {
    // VirtualProtect fails without a place for the old protection, so one is passed though its
    // value goes unused.
    DWORD before;
    VirtualProtect(start, bytes, PAGE_NOACCESS, &before);
}

void open_pages(void* start, std::size_t bytes) {
    DWORD before;
    VirtualProtect(start, bytes, PAGE_READWRITE, &before);
}

#else

#include <sys/mman.h>

void close_pages(void* start, std::size_t bytes) { mprotect(start, bytes, PROT_NONE); }

void open_pages(void* start, std::size_t bytes) { mprotect(start, bytes, PROT_READ | PROT_WRITE); }

#endif

// Pages that code under test may not touch: closed, any access to them faults (an access
// violation whose address the fault trap records), so that a stray store far from where a
// routine may write is caught where it lands instead of changing whatever lies there. POSIX:
// mprotect. Windows: VirtualProtect, PAGE_NOACCESS (not a guard page, which opens when touched).
#pragma once

#include <cstddef>

inline constexpr std::size_t page_bytes = 4096;

// start and bytes whole pages. Closing pages that hold nothing of anyone else's is the
// caller's promise; opening gives read and write again.
void close_pages(void* start, std::size_t bytes);
void open_pages(void* start, std::size_t bytes);

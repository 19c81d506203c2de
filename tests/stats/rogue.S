// Planted routines that reach beyond their call: each ends, stops or spoils the process it runs
// in, or goes wrong only after many calls, where verification is over and timing has begun.
// lamps-stats must name each, list its row as wrong and go on with the others. Beside the
// mistake each converts right, with the nibble loop of tests/contract/planted.S. Their records:
// rogue.cpp. Where the mistake needs the system (an exit, a signal mask, a sleep), the source
// says so per system: Linux through int 0x80, Windows through kernel32.

#include "asm.h"

// The nibble loop, eight rounds from the low nibble up, ebx preserved. args: where the value
// lies, past the return address and whatever was pushed.
        .macro CONVERT args=4
        push    ebx
        mov     eax, [esp+\args+4]              // value
        mov     edx, [esp+\args+8]              // out
        mov     byte ptr [edx+32], 0
        mov     ecx, 32
.Lround\@:
        mov     ebx, eax
        and     ebx, 15
        shr     eax, 4
        sub     ecx, 4
        mov     ebx, [DATA_SYMBOL(NibbleDigits)+ebx*4]
        mov     [edx+ecx], ebx
        jnz     .Lround\@
        pop     ebx
        .endm

#ifndef _WIN32
#define SYS_EXIT_GROUP 252
#define SYS_RT_SIGPROCMASK 175
#define SIG_BLOCK 0
#define SIGALRM_BIT 0x2000                      // signal 14, bit 13 of the kernel's mask
#endif

        .bss
        .p2align 2
late_ud2_calls:
        .skip   4
late_loop_calls:
        .skip   4
late_idle_calls:
        .skip   4

// Ends its process with status 0 from inside the call: exit_group(0); ExitProcess(0).
        ROUTINE rogueExit
#ifdef _WIN32
        push    0
        call    _ExitProcess@4
#else
        mov     eax, SYS_EXIT_GROUP
        xor     ebx, ebx
        int     0x80
#endif
        ROUTINE_END rogueExit

// Puts itself out of the watchdog's reach, then never returns. Linux: blocks SIGALRM, the
// watchdog's signal (rt_sigprocmask), and spins. Windows: sleeps for ever (Sleep(INFINITE)),
// a wait that moving the thread's context does not end.
        ROUTINE rogueUnstoppable
#ifdef _WIN32
.Lsleep:
        push    -1                              // INFINITE
        call    _Sleep@4
        jmp     .Lsleep
#else
        push    0
        push    SIGALRM_BIT
        mov     eax, SYS_RT_SIGPROCMASK
        mov     ebx, SIG_BLOCK
        mov     ecx, esp                        // the set
        xor     edx, edx                        // no old set wanted
        mov     esi, 8                          // the kernel's mask: 8 bytes
        int     0x80
.Lspin:
        jmp     .Lspin
#endif
        ROUTINE_END rogueUnstoppable

// Right, but leaves SIGALRM blocked (Linux; Windows has no signal mask, and there it is only
// right).
        ROUTINE rogueMasksAlarm
        CONVERT
#ifndef _WIN32
        push    ebx
        push    esi
        push    0
        push    SIGALRM_BIT
        mov     eax, SYS_RT_SIGPROCMASK
        mov     ebx, SIG_BLOCK
        mov     ecx, esp
        xor     edx, edx
        mov     esi, 8
        int     0x80
        add     esp, 8
        pop     esi
        pop     ebx
#endif
        ret     8
        ROUTINE_END rogueMasksAlarm

// Fills the text with '0's by rep stosd before converting, with ecx as it came (meant: 8): the
// junk in ecx, a count of billions, writes on past the text over whatever follows it, until a
// page that is not there.
        ROUTINE rogueStosd
        push    edi
        mov     edi, [esp+12]                   // out
        mov     eax, 0x30303030                 // "0000"
        rep stosd
        pop     edi
        CONVERT
        ret     8
        ROUTINE_END rogueStosd

// Right, then a dword 320 bytes past the text's start: beyond any guard band a checker keeps
// on the text's own page.
        ROUTINE rogueStore320
        CONVERT
        mov     dword ptr [edx+320], 0x30303030
        ret     8
        ROUTINE_END rogueStore320

// Right, but its 20,000th call is an illegal instruction: verification makes fewer, so it is
// verified, and the call comes while it is timed.
        ROUTINE rogueLateUd2
        inc     dword ptr [late_ud2_calls]
        cmp     dword ptr [late_ud2_calls], 20000
        jne     .Lconvert_ud2
        ud2
.Lconvert_ud2:
        CONVERT
        ret     8
        ROUTINE_END rogueLateUd2

// Right, but from its 20,000th call on it never returns: verified, then stuck while timed.
        ROUTINE rogueLateLoop
        inc     dword ptr [late_loop_calls]
        cmp     dword ptr [late_loop_calls], 20000
        jb      .Lconvert_loop
.Lstuck:
        jmp     .Lstuck
.Lconvert_loop:
        CONVERT
        ret     8
        ROUTINE_END rogueLateLoop

// Right, but from its 20,000th call on it returns at once, writing nothing: verified, then its
// samples leave in the shared buffer whatever was there before them.
        ROUTINE rogueLateIdle
        inc     dword ptr [late_idle_calls]
        cmp     dword ptr [late_idle_calls], 20000
        jb      .Lconvert_idle
        ret     8
.Lconvert_idle:
        CONVERT
        ret     8
        ROUTINE_END rogueLateIdle

// Calls the C library's abort, as a failed assertion does: SIGABRT on Linux; the Windows C
// runtime's abort ends the process with status 3.
        ROUTINE rogueAbort
        call    DATA_SYMBOL(abort)
        ROUTINE_END rogueAbort

// Put in front of a C++ routine's source (-include) by the build: the object's code starts a
// 4096-byte page, so its routine, alone there, sits at the same place within its lines and its
// page in every program and build, as the hand-written routines do (asm.h). The compilers' own
// -falign-functions is ignored at -Os, where a function is not aligned at all, and such a
// routine's figure moved by five ticks from one link to the next.
asm(".text\n\t.p2align 12");

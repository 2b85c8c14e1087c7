/* The interface version a module of ours was built for (the build defines
   KQ_MODULE_INTERFACE_VERSION), in an ELF note: owner "Pictrel", type 1,
   four bytes of version. The library reads it from the file before loading
   the module (platform/module.h, KQModuleFileInterface), so that a module of
   another release is refused before any of its code runs. Plain C, so that
   tests build modules of other versions from it. */
#ifndef KQ_MODULE_INTERFACE_VERSION
#error "KQ_MODULE_INTERFACE_VERSION names the interface version"
#endif
#define KQ_NOTE_TEXT_(x) #x
#define KQ_NOTE_TEXT(x) KQ_NOTE_TEXT_(x)
__asm__(
    ".pushsection .note.pictrel.interface,\"a\",%note\n"
    ".balign 4\n"
    ".long 8\n" /* the owner's size, with its terminator */
    ".long 4\n" /* the version's size */
    ".long 1\n" /* the note's type */
    ".asciz \"Pictrel\"\n"
    ".long " KQ_NOTE_TEXT(KQ_MODULE_INTERFACE_VERSION) "\n"
    ".popsection\n");

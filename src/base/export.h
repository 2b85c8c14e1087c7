#pragma once

// The library is compiled with its symbols hidden: a shared build exports
// the declarations of the installed headers and nothing else. Each class
// and each function an installed header declares carries KQ_API on its own
// declaration (a class on its definition: its members, type information
// and virtual table follow it), so that what is exported never depends on
// which header a translation unit happened to include first.
#define KQ_API __attribute__((visibility("default")))
// A declaration of an installed header that stays in the library: what
// tests reach through a program linked with the library's archive.
#define KQ_INTERNAL __attribute__((visibility("hidden")))
// A way for tests to change what the library does (a write that fails, a
// dialog's answer, a machine of another size): never exported, and never
// declared in an installed header. The install test finds the seams by
// this mark.
#define KQ_TEST_HOOK __attribute__((visibility("hidden")))

#pragma once

// The library is compiled with its symbols hidden: a shared build exports
// the declarations of the installed headers and nothing else. Each
// installed header encloses its declarations in these marks (after its
// includes, so that no other library's declarations fall between them).

#define KQ_PUBLIC_BEGIN _Pragma("GCC visibility push(default)")
#define KQ_PUBLIC_END _Pragma("GCC visibility pop")
// One declaration of another header that a program calls.
#define KQ_API __attribute__((visibility("default")))
// A declaration inside the marks that stays in the library: what tests
// reach through a program linked with the library's archive.
#define KQ_INTERNAL __attribute__((visibility("hidden")))

#pragma once

// For a variable that lives as long as the program and whose destructor has
// nothing to give back at its end (a hook or a table the program sets): no
// exit handler is registered for it, so a variable that is otherwise
// constant-initialised costs the library's start-up nothing. What it holds
// at the end stays reachable and is reclaimed with the process.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::no_destroy)
#define KQ_NO_DESTROY [[clang::no_destroy]]
#endif
#endif
#ifndef KQ_NO_DESTROY
#define KQ_NO_DESTROY
#endif

// SPDX-License-Identifier: MIT
// export.h: the mark of what the depotdump library exports, and the few
// compiler-specific features its public headers use: the only public header
// that uses any, so that the others compile with any C++20 compiler (MSVC
// among them, though only mingw-w64's GCC is tested on Windows).
//
// Every public header includes this one first, so the checks below are the
// first thing a compiler meets.
#ifndef DEPOTDUMP_EXPORT_H
#define DEPOTDUMP_EXPORT_H

// MSVC reports the standard it compiles in _MSVC_LANG; __cplusplus keeps an
// old value there unless /Zc:__cplusplus is given.
#if defined(_MSVC_LANG) && _MSVC_LANG > __cplusplus
#define DEPOTDUMP_CPLUSPLUS _MSVC_LANG
#else
#define DEPOTDUMP_CPLUSPLUS __cplusplus
#endif
#if DEPOTDUMP_CPLUSPLUS < 202002L
#error "depotdump's headers need C++20 (compile with -std=c++20 or later)"
#endif
#undef DEPOTDUMP_CPLUSPLUS

// Marks what the library exports; everything else stays hidden in a shared
// build, which compiles with hidden visibility by default. A static library
// and its users define DEPOTDUMP_STATIC (the CMake target and the pkg-config
// file carry it), so that a shared library linking the static one does not
// export depotdump's symbols as its own. On Windows a DLL build exports
// them (DEPOTDUMP_EXPORTS, which the library's build alone defines) and its
// users import them, with any compiler (MinGW's GCC, MSVC, clang-cl).
#if defined(DEPOTDUMP_STATIC)
#define DEPOTDUMP_API
#elif defined(_WIN32) && defined(DEPOTDUMP_EXPORTS)
#define DEPOTDUMP_API __declspec(dllexport)
#elif defined(_WIN32)
#define DEPOTDUMP_API __declspec(dllimport)
#elif defined(__GNUC__)
#define DEPOTDUMP_API __attribute__((visibility("default")))
#else
// Another compiler can use a static build, or a shared one made with GCC or
// Clang, where the mark only matters when the library itself is compiled.
#define DEPOTDUMP_API
#endif

// Tells the optimiser that a point cannot be reached; where no compiler
// builtin says so, it is only left out.
#if defined(__GNUC__)
#define DEPOTDUMP_UNREACHABLE() __builtin_unreachable()
#elif defined(_MSC_VER)
#define DEPOTDUMP_UNREACHABLE() __assume(0)
#else
#define DEPOTDUMP_UNREACHABLE() ((void)0)
#endif

#endif  // DEPOTDUMP_EXPORT_H

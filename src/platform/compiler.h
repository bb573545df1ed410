// What differs between the compilers' run-time libraries.
#pragma once

// Has the compiler check a printf-style format. MinGW must be told that the C99 conversions are meant.
#ifdef __MINGW32__
#define HLSMESH_PRINTF(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define HLSMESH_PRINTF(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif

#pragma once
// Every x86-64 processor has SSE2: the byte scans use it there and plain code elsewhere.
#if defined(__SSE2__) || defined(_M_X64)
#define PAYDESK_SSE2 1
#include <emmintrin.h>
#else
#define PAYDESK_SSE2 0
#endif

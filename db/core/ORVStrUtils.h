// The three entry points through which the engine compares UTF-16 text and
// changes its case: every wide comparison, wide LIKE and the query engine's
// UPPER and LOWER on wide strings go through them. They are bound to the
// run-time library's fixed string order and simple case mapping
// (platform/rtl/Strings.h), never to the process locale, so an index reads
// the same on every machine. Tests may replace them (a failing compare
// reaches the engine's error for an unsupported comparison).
//
// WideUpperCase / WideLowerCase are the run-time library's (one code point
// for one, so "straße" keeps its length).
//
// Threads: the pointers are set at start-up (or in a test) and only read
// afterwards. Failure: the default entry points never fail.
#pragma once

#include <cstdint>

#include "platform/rtl/Strings.h"

// Flags of CompareStringW.
constexpr std::uint32_t NORM_IGNORECASE = 0x00000001;
constexpr std::uint32_t SORT_STRINGSORT = 0x00001000;
constexpr std::uint32_t LOCALE_USER_DEFAULT = 0x0400;

// Compares two UTF-16 texts (a length of -1: up to the first zero).
// Returns 1 (less), 2 (equal), 3 (greater), 0 on failure.
using TCompareStringW = int (*)(std::uint32_t locale, std::uint32_t flags, const char16_t* text1, int length1,
                                const char16_t* text2, int length2);
// Changes the case of `length` UTF-16 units in place; returns `length`.
using TCharUpperBuffW = std::uint32_t (*)(char16_t* buffer, std::uint32_t length);
using TCharLowerBuffW = std::uint32_t (*)(char16_t* buffer, std::uint32_t length);

extern TCompareStringW CompareStringW;
extern TCharUpperBuffW CharUpperBuffW;
extern TCharLowerBuffW CharLowerBuffW;

namespace dbcore {
// Binds the three entry points to the default functions again.
void ResetStringFunctions();
}  // namespace dbcore

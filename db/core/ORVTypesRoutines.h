// Free routines of the engine's values: copying a typed value into a new
// memory-manager block, SQL LIKE matching and stream-to-stream copying.
//
// LIKE matches the whole text: "%" matches any run of characters, none
// included; "_" exactly one character; the escape character makes the next
// pattern character literal (an escape at the end of the pattern never
// matches). Characters are code points: 8-bit text is UTF-8 (an invalid byte
// counts as one character) and UTF-16 text steps over surrogate pairs. With
// caseInsensitive they compare by simple case fold, else exactly. Matching
// takes time proportional to text x pattern at worst, never exponential.
//
// Threads: any. Failure: AllocMemAndSetData raises the memory manager's
// errors; StreamCopyFrom the streams' read and write errors.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/core/ORVTypes.h"
#include "platform/rtl/Stream.h"

constexpr char WildCardMultipleChar = '%';
constexpr char WildCardSingleChar = '_';

bool IsStrMatchPattern(std::string_view text, std::string_view pattern, bool hasEscape, char32_t escapeChar,
                       bool caseInsensitive);
// The same on zero-terminated texts (record and value buffers), which are
// read only as far as the match needs.
bool IsStrMatchPattern(const char* text, const char* pattern, bool hasEscape, char32_t escapeChar,
                       bool caseInsensitive);
bool IsWideStrMatchPattern(std::u16string_view text, std::u16string_view pattern, bool hasEscape,
                           char32_t escapeChar, bool caseInsensitive);

// A new block holding a value of `type`: for bftChar and bftVarchar `data`
// points to a std::string (its bytes and a zero; size = length + 1), for
// bftWideChar and bftWideVarchar to a std::u16string ((length + 1) x 2
// bytes), otherwise to GetDataSizeInMemory(type, 0) bytes of the stored form.
void AllocMemAndSetData(TORVBaseFieldType type, const void* data, void*& buffer, std::int32_t& size);

// Copies `count` bytes from the source's position to the destination's
// through one buffer of at most 1 MiB; returns the bytes copied.
std::int64_t StreamCopyFrom(TStream& source, TStream& dest, std::int64_t count);

// File masks: `*` matches any run of characters, `?` exactly one; every
// other character matches itself, case-insensitively (simple case fold, per
// code point). As the program's masks expect, a mask ending in ".*" also
// matches names without that dot, so "*.*" matches every name. Brackets are
// ordinary characters, so a mask that is a plain file name always matches
// that name.
//
// Threads: any. Failure: nothing throws (invalid UTF-8 bytes match only
// themselves).
#pragma once

#include <string_view>

bool MatchesMask(std::string_view fileName, std::string_view mask);

// The table lock types a cursor asks for, from the weakest to the
// strongest: intention shared, shared, shared with intention to read and
// write, exclusive with intention to read and write, read-write, update,
// exclusive. The ordinals are those of the lock manager.
#pragma once

#include <cstdint>

enum TORVLockType : std::uint8_t { ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX };

// This library's own artwork: the kind glyphs and the drop-down arrows,
// drawn in code and registered as bitmap resources under their names
// ("ABOKAYS", "ABDROPDOWNXXL", ...). Each picture is opaque on the key colour
// 0xFF00FF, drawn without antialiasing, with at least a one-pixel margin of
// key so the lower-left pixel is always the key. The palette avoids the key
// and 0x1D1D1D / 0x030303, which a state rule or the drop-down composite
// would turn into a key.
//
// Threads: the user-interface thread. Failure: none.
#pragma once

namespace controls {

// Registers every glyph name once; later calls do nothing unless `replace`
// asks to register them again (over makers registered since).
void RegisterGlyphArt(bool replace = false);

}  // namespace controls

// Bitmaps by name, as the program's resources: the button glyphs, the spin
// arrows and the viewer's images. A name is looked up among the bitmaps the
// libraries register (drawn in code, made once on first load) and then in
// the Qt resource folder ":/bitmaps/" as NAME.png or NAME.bmp.
//
// Threads: the user-interface thread. Failure: EResNotFound
// "Resource NAME not found" when neither has the name; never a null image.
#pragma once

#include <QImage>
#include <functional>
#include <string>

#include "platform/rtl/Exceptions.h"

namespace vcl {

class EResNotFound : public Exception {
 public:
  using Exception::Exception;
};

using BitmapMaker = std::function<QImage()>;

// Registers (or replaces) the maker of a named bitmap.
void RegisterBitmapResource(const std::string& name, BitmapMaker maker);
bool HasBitmapResource(const std::string& name);
// A fresh image of the named bitmap (RGB32, opaque).
QImage LoadBitmapResource(const std::string& name);

}  // namespace vcl

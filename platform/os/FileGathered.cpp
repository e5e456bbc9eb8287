/*
 * Checks the request, turns the caller's buffers into iovec entries for PWriteGathered, and raises
 * every errno value as EWriteError.
 */
#include "platform/os/FileGathered.h"

#include <sys/uio.h>

#include <cerrno>

#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Exceptions.h"

namespace os {

void WriteGatheredAt(File& file, std::int64_t offset, const WritePart* parts, int count) {
  iovec gathered[kMostWriteParts];
  // The count is checked before the loop fills the fixed array: 65 parts give EINVAL, not an
  // overrun.
  int error = file.GetAccess() == Access::Read ? EBADF : count < 0 || count > kMostWriteParts ? EINVAL : 0;
  for (int i = 0; !error && i < count; ++i) gathered[i] = {const_cast<void*>(parts[i].data), parts[i].size};
  if (!error) error = PWriteGathered(file.Descriptor(), gathered, count, offset, file.Path());
  if (error) throw EWriteError("Cannot write file \"" + file.Path() + "\": " + ErrorText(error), error);
}

}  // namespace os

// ".reg" text (lib/util ARegistry.h).
// Input: the text. What imports is exported, imported into an empty store
// again and exported equal.
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "lib/util/ARegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  util::ARegistryStore& store = util::ARegistryStore::Instance();
  store.Clear();
  try {
    util::ImportRegText(text);
  } catch (const Exception&) {
    return 0;
  }
  const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG};
  std::vector<std::string> first;
  for (HKEY root : roots) first.push_back(util::ExportRegText(root, ""));
  store.Clear();
  for (const std::string& part : first)
    if (!part.empty()) util::ImportRegText(part);
  for (std::size_t i = 0; i < first.size(); ++i)
    fuzz::Check(util::ExportRegText(roots[i], "") == first[i], "exported .reg text imports to another tree");
  return 0;
}

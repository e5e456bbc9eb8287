/*
 * Keeps a session's named objects in one list, searched from the front by case-folded name or by
 * object ID. The getters lend raw pointers, which survive growth of the list but dangle once
 * SetObject replaces the object, DeleteObject removes it or the session ends.
 */
#include "db/storage/ORVBaseSession.h"

#include <algorithm>

#include "db/storage/ORVBaseDefs.h"
#include "platform/rtl/Strings.h"

TORVSessionNamedObject::TORVSessionNamedObject(const std::string& name) : FName(ORVShortName(name)) {}

void TORVBaseSession::SetObject(std::unique_ptr<TORVSessionNamedObject> value) {
  auto sameKey = [&](const std::unique_ptr<TORVSessionNamedObject>& object) {
    // The new object's ID picks the key: ID 7 replaces only an entry with ID 7, whatever the
    // names; -1 compares names, even with entries that have an ID.
    return value->FObjectID == -1 ? AnsiSameText(object->FName, value->FName) : object->FObjectID == value->FObjectID;
  };
  auto it = std::find_if(FSessionNamedObjectList.begin(), FSessionNamedObjectList.end(), sameKey);
  if (it != FSessionNamedObjectList.end()) FSessionNamedObjectList.erase(it);
  FSessionNamedObjectList.push_back(std::move(value));
}

TORVSessionNamedObject* TORVBaseSession::GetObjectByName(const std::string& objectName) {
  for (auto& object : FSessionNamedObjectList)
    if (AnsiSameText(object->FName, objectName)) return object.get();
  return nullptr;
}

TORVSessionNamedObject* TORVBaseSession::GetObjectByID(std::int32_t id) {
  for (auto& object : FSessionNamedObjectList)
    if (object->FObjectID == id) return object.get();
  return nullptr;
}

void TORVBaseSession::DeleteObject(std::int32_t id) {
  auto it = std::find_if(FSessionNamedObjectList.begin(), FSessionNamedObjectList.end(),
                         [&](const auto& object) { return object->FObjectID == id; });
  if (it != FSessionNamedObjectList.end()) FSessionNamedObjectList.erase(it);
}

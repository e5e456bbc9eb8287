/*
 * Finds, unmounts, mounts, formats and flushes removable volumes through blocking D-Bus calls to
 * UDisks2. Nothing is cached: each operation fetches the whole object tree again, so a stick
 * pulled since the last listing is noticed at the next call. Volumes filters that tree, while the
 * operations on one device go through Describe, which throws unless the device is present,
 * removable and not marked as system. Call turns a missing connection or an error reply into
 * EDriveError, so the code after it handles successful replies only.
 */
#include "platform/drives/UDisks2Drives.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QMap>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/drives/FatImage.h"

using UDisksInterfaces = QMap<QString, QVariantMap>;
using UDisksObjects = QMap<QDBusObjectPath, UDisksInterfaces>;
// The aliases are needed here: the macro takes one argument, and the commas inside the spelled-out
// map types would split it.
Q_DECLARE_METATYPE(UDisksInterfaces)
Q_DECLARE_METATYPE(UDisksObjects)

namespace drives {

namespace {

const QString kService = "org.freedesktop.UDisks2";
const QString kRoot = "/org/freedesktop/UDisks2";
const QString kBlock = "org.freedesktop.UDisks2.Block";
const QString kFilesystem = "org.freedesktop.UDisks2.Filesystem";
const QString kDrive = "org.freedesktop.UDisks2.Drive";
const QString kPartition = "org.freedesktop.UDisks2.Partition";

// Format steps may wait for the user's answer to polkit.
constexpr int kStepTimeoutMs = 5 * 60 * 1000;

// The initializer of the static runs once per process, however many backends are built, and C++
// makes that first run thread-safe.
void RegisterTypes() {
  static bool done = [] {
    qDBusRegisterMetaType<UDisksInterfaces>();
    qDBusRegisterMetaType<UDisksObjects>();
    return true;
  }();
  (void)done;
}

// A list of byte arrays inside a variant map can arrive still marshalled, as a QDBusArgument that
// has to be streamed out. Other values are converted directly; a missing property gives an empty
// list, so a volume without MountPoints reads as not mounted.
QByteArrayList ByteArrays(const QVariant& v) {
  if (v.canConvert<QDBusArgument>()) {
    QByteArrayList list;
    v.value<QDBusArgument>() >> list;
    return list;
  }
  return v.value<QByteArrayList>();
}

// UDisks2 sends paths as zero-terminated byte arrays. The 13 bytes of "/media/STICK" plus its zero
// become 12 characters; with the zero kept, comparisons such as those in IsSystemFolder would not
// match.
std::string Bytes(const QByteArray& b) {
  QByteArray s = b;
  while (!s.isEmpty() && s.back() == '\0') s.chop(1);
  return s.toStdString();
}

// Matches whole paths only: "/home" is a system folder, "/home/user/stick" is not.
bool IsSystemFolder(const std::string& mount) {
  for (const char* f : {"/", "/boot", "/boot/efi", "/usr", "/var", "/home", "/opt", "/srv", "/tmp"})
    if (mount == f) return true;
  return false;
}

}  // namespace

// What Describe saw at one moment. It isn't updated by later steps, so after an unmount the mounts
// listed here are out of date.
struct UDisks2Backend::BlockInfo {
  std::string deviceFile;
  std::vector<std::string> mounts;
  // In bytes; 0 when the property is missing, which Format refuses.
  uint64_t size = 0;
  // Start of the partition in bytes; stays 0 for a device without the Partition interface.
  uint64_t offset = 0;
  bool hasFilesystem = false;
};

UDisks2Backend::UDisks2Backend() : bus_(QDBusConnection::systemBus()) { RegisterTypes(); }

// The serial gives each backend its own connection name ("kv58-udisks2-1", then "-2"), since
// connectToBus hands back an existing connection when the name is already in use. A failed
// connection doesn't throw here; Call reports it at the first operation.
UDisks2Backend::UDisks2Backend(const QString& address) : bus_(QString()) {
  RegisterTypes();
  static std::atomic<int> serial{0};
  connectionName_ = QString("kv58-udisks2-%1").arg(++serial);
  bus_ = QDBusConnection::connectToBus(address, connectionName_);
}

// QtDBus keeps a connection open while a QDBusConnection object still refers to it, so bus_ has to
// let go before the disconnect. The system bus connection is shared by the process and has no name
// stored here, so it is left alone.
UDisks2Backend::~UDisks2Backend() {
  if (!connectionName_.isEmpty()) {
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(connectionName_);
  }
}

namespace {

// Sends one method call and waits for the reply. `what` only names the subject in the error text,
// and a timeout of -1 means QtDBus's default.
QDBusMessage Call(QDBusConnection& bus, const QString& path, const QString& iface, const QString& method,
                  const QList<QVariant>& args, const std::string& what, int timeout = -1) {
  if (!bus.isConnected())
    throw EDriveError("UDisks2 is not reachable: no D-Bus connection (" + bus.lastError().message().toStdString() + ")");
  QDBusMessage msg = QDBusMessage::createMethodCall(kService, path, iface, method);
  msg.setArguments(args);
  QDBusMessage reply = bus.call(msg, QDBus::Block, timeout);
  // A timeout also arrives as an error message, so it takes the same path as a refusal. The prefix
  // is cut to keep the text short, as in "UDisks2 refused Block.OpenForRestore for /dev/sdb1:
  // ...".
  if (reply.type() == QDBusMessage::ErrorMessage)
    throw EDriveError("UDisks2 refused " + QString(iface).remove("org.freedesktop.UDisks2.").toStdString() + "." +
                      method.toStdString() + " for " + what + ": " + reply.errorMessage().toStdString() + " (" +
                      reply.errorName().toStdString() + ")");
  return reply;
}

// One call returns object path, interface and properties for all objects, so a block device and
// its drive are looked up in the same snapshot.
UDisksObjects ManagedObjects(QDBusConnection& bus) {
  QDBusMessage reply =
      Call(bus, kRoot, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", {}, "the drive list");
  if (reply.arguments().isEmpty()) throw EDriveError("UDisks2 returned no drive list");
  return qdbus_cast<UDisksObjects>(reply.arguments().at(0));
}

}  // namespace

std::vector<Volume> UDisks2Backend::Volumes() {
  UDisksObjects objects = ManagedObjects(bus_);
  std::vector<Volume> result;
  for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
    const UDisksInterfaces& ifaces = it.value();
    if (!ifaces.contains(kBlock) || !ifaces.contains(kFilesystem)) continue;
    const QVariantMap& block = ifaces[kBlock];
    if (block.value("HintSystem").toBool() || block.value("HintIgnore").toBool()) continue;
    // The drive is a separate object in the same map, and the removable flags are there, not on
    // the block device. A path that leads to no Drive object drops the volume.
    QDBusObjectPath drivePath = block.value("Drive").value<QDBusObjectPath>();
    auto drive = objects.constFind(drivePath);
    if (drive == objects.cend() || !drive->contains(kDrive)) continue;
    const QVariantMap& d = (*drive)[kDrive];
    if (!d.value("Removable").toBool() && !d.value("MediaRemovable").toBool()) continue;
    QByteArrayList mounts = ByteArrays(ifaces[kFilesystem].value("MountPoints"));
    if (mounts.isEmpty()) continue;
    bool system = false;
    // One system folder among several mount points is enough to leave the volume out.
    for (const QByteArray& m : mounts) system = system || IsSystemFolder(Bytes(m));
    if (system) continue;
    Volume v;
    v.Device = it.key().path().toStdString();
    v.Label = block.value("IdLabel").toString().toStdString();
    v.Root = Bytes(mounts.first());
    v.Size = block.value("Size").toULongLong();
    result.push_back(v);
  }
  return result;
}

// The gate in front of each operation on a single device. It repeats the presence and removable
// checks of Volumes because the caller's path may be stale or may never have been listed.
UDisks2Backend::BlockInfo UDisks2Backend::Describe(const std::string& device) {
  UDisksObjects objects = ManagedObjects(bus_);
  auto it = objects.constFind(QDBusObjectPath(QString::fromStdString(device)));
  if (it == objects.cend() || !it->contains(kBlock))
    throw EDriveError("The drive " + device + " is no longer present");
  BlockInfo info;
  const QVariantMap& block = (*it)[kBlock];
  if (block.value("HintSystem").toBool()) throw EDriveError("Refused: " + device + " is a system disk");
  QDBusObjectPath drivePath = block.value("Drive").value<QDBusObjectPath>();
  auto drive = objects.constFind(drivePath);
  if (drive == objects.cend() || !drive->contains(kDrive) ||
      (!(*drive)[kDrive].value("Removable").toBool() && !(*drive)[kDrive].value("MediaRemovable").toBool()))
    throw EDriveError("Refused: " + device + " is not a removable drive");
  info.deviceFile = Bytes(block.value("Device").toByteArray());
  info.size = block.value("Size").toULongLong();
  if (it->contains(kPartition)) info.offset = (*it)[kPartition].value("Offset").toULongLong();
  if (it->contains(kFilesystem)) {
    info.hasFilesystem = true;
    for (const QByteArray& m : ByteArrays((*it)[kFilesystem].value("MountPoints"))) info.mounts.push_back(Bytes(m));
  }
  return info;
}

// A volume that isn't mounted counts as done, so repeating the call does no harm.
void UDisks2Backend::Unmount(const std::string& device) {
  BlockInfo info = Describe(device);
  if (info.mounts.empty()) return;
  Call(bus_, QString::fromStdString(device), kFilesystem, "Unmount", {QVariantMap()}, info.deviceFile, kStepTimeoutMs);
}

// Returns the existing mount point if there is one. Format's retry loop relies on this: a volume
// that something else has mounted meanwhile ends the loop at once.
std::string UDisks2Backend::Mount(const std::string& device) {
  BlockInfo info = Describe(device);
  if (!info.mounts.empty()) return info.mounts.front();
  QDBusMessage reply =
      Call(bus_, QString::fromStdString(device), kFilesystem, "Mount", {QVariantMap()}, info.deviceFile, kStepTimeoutMs);
  return reply.arguments().isEmpty() ? std::string() : reply.arguments().at(0).toString().toStdString();
}

// Unmounting and opening come before the image is built, so a refusal of either costs no work and
// leaves the device's data unwritten. Progress goes into `lines` as each step starts, and stays
// there when a later step throws.
std::string UDisks2Backend::Format(const std::string& device, FatKind kind, const std::string& label,
                                   std::vector<std::string>& lines) {
  BlockInfo info = Describe(device);
  if (info.size == 0) throw EDriveError("Refused: " + info.deviceFile + " reports no size");
  const QString path = QString::fromStdString(device);
  if (!info.mounts.empty()) {
    lines.push_back("Unmounting " + info.deviceFile);
    Call(bus_, path, kFilesystem, "Unmount", {QVariantMap()}, info.deviceFile, kStepTimeoutMs);
  }
  lines.push_back("Opening " + info.deviceFile + " for writing");
  QDBusMessage reply = Call(bus_, path, kBlock, "OpenForRestore", {QVariantMap()}, info.deviceFile, kStepTimeoutMs);
  // `handle` owns the descriptor and fileDescriptor() only lends its number, so the object has to
  // live until the copy and the read-back are done.
  QDBusUnixFileDescriptor handle =
      reply.arguments().isEmpty() ? QDBusUnixFileDescriptor() : reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
  if (!handle.isValid()) throw EDriveError("UDisks2 gave no writable descriptor for " + info.deviceFile);

  // The image lives in a private temporary folder and goes with it.
  std::string dir = (std::filesystem::temp_directory_path() / "kv58-format-XXXXXX").string();
  // mkdtemp replaces the six X's inside the string itself, so `dir` holds the real folder name
  // only from here on.
  if (!::mkdtemp(dir.data())) throw EDriveError("Cannot create a temporary folder for formatting");
  std::string image = dir + "/volume.img";
  std::string back;
  try {
    // The partition offset changes from bytes to 512-byte sectors: 1048576 / 512 = 2048.
    MakeFatImage(image, info.size, kind, label, info.offset / 512, lines);
    int source = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) throw EDriveError("Cannot read the new file system image");
    // The inner try closes the image before the outer one removes its folder, whichever way the
    // copy ends.
    try {
      lines.push_back("Writing the file system onto " + info.deviceFile);
      CopyDataExtents(source, handle.fileDescriptor(), info.deviceFile);
    } catch (...) {
      ::close(source);
      throw;
    }
    ::close(source);
    FatKind got;
    // Fills `back` with the label found on the device, which is what the caller gets instead of
    // the label it asked for.
    if (!ReadFatBoot(handle.fileDescriptor(), back, got))
      throw EDriveError("The new file system on " + info.deviceFile + " cannot be read back");
  } catch (...) {
    std::error_code ec;
    // The error_code overload doesn't throw on a failed removal, so the original exception is the
    // one that reaches the caller.
    std::filesystem::remove_all(dir, ec);
    throw;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  handle = QDBusUnixFileDescriptor();  // closes our copy before mounting

  // UDisks2 probes the device again after the descriptor is closed; the
  // file system interface may need a moment to come back.
  lines.push_back("Mounting " + info.deviceFile);
  // Up to 11 attempts with 300 ms after each failure but the last, so about 3 seconds of waiting
  // plus the calls themselves. The last error is passed on.
  for (int attempt = 0;; ++attempt) {
    try {
      Mount(device);
      break;
    } catch (const EDriveError&) {
      if (attempt >= 10) throw;
      QThread::msleep(300);
    }
  }
  return back;
}

void UDisks2Backend::Flush(const std::string& device) {
  BlockInfo info = Describe(device);
  if (info.mounts.empty()) throw EDriveError("Flush failed: " + info.deviceFile + " is not mounted");
  // syncfs writes back the whole file system that holds the descriptor, so a read-only one on the
  // mount folder is enough.
  int fd = ::open(info.mounts.front().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) {
    if (fd >= 0) ::close(fd);
    throw EDriveError("Flush failed: cannot write back " + info.mounts.front());
  }
  ::close(fd);
}

}  // namespace drives

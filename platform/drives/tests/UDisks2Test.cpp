// The UDisks2 client against python3-dbusmock on a private bus: the mock's
// objects are built by tests/udisks2_mock.py, its image stands for the stick.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/drives/Drives.h"
#include "platform/drives/FatImage.h"
#include "platform/drives/UDisks2Drives.h"
#include "platform/os/Process.h"
#include "platform/testing/TestSupport.h"

using namespace drives;

namespace {

// A file that can't be opened gives an empty string, so a log not yet written reads as no calls.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Start is separate from SetUp so that a test can choose which method the mock refuses, or restart
// the mock while the image stays as it was.
class UDisks2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.Path();
    image_ = base_ + "/stick.img";
    mount_ = base_ + "/media/STICK";
    std::filesystem::create_directories(mount_);
    std::vector<std::string> lines;
    MakeFatImage(image_, 64ull << 20, FatKind::Fat16, "STICK", 0, lines);
  }

  // The service goes first so that its connection closes while the bus still runs, then the mock,
  // then the bus. One test also calls this by hand before the framework does, so it has to cope
  // with processes that never started or have already ended.
  void TearDown() override {
    service_.reset();
    for (os::Process* p : {&mock_, &bus_}) {
      if (p->Pid() <= 0) continue;
      if (p->Running()) p->Kill();
      p->Wait(5000);
    }
  }

  // A private bus and the mock on it; `refuse` names a method it refuses.
  void Start(const std::string& refuse = "") {
    // The bus's socket lives in the scratch folder, so it goes with it even
    // though the daemon is killed (the session default puts it in /tmp).
    bus_.Start("dbus-daemon", {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + base_});
    std::string address;
    ASSERT_TRUE(bus_.ReadLine(address, 10000)) << "dbus-daemon gave no address";
    // A result of 0 means the address begins with this prefix, so the socket really is in the
    // scratch folder.
    ASSERT_EQ(0u, address.find("unix:path=" + base_ + "/")) << address;
    std::string source = std::getenv("KV58_SOURCE_DIR") ? std::getenv("KV58_SOURCE_DIR") : "../../..";
    std::string params = "{\"image\": \"" + image_ + "\", \"mount\": \"" + mount_ + "\", \"refuse\": \"" + refuse + "\"}";
    log_ = base_ + "/mock.log";
    // The mock looks for the system bus; this variable points it at the private one.
    mock_.Start("/usr/bin/python3",
                {"-m", "dbusmock", "-t", source + "/platform/drives/tests/udisks2_mock.py", "-l", log_, "-p", params},
                {}, {"DBUS_SYSTEM_BUS_ADDRESS=" + address});
    // A running process doesn't yet mean a registered service, so a separate connection polls for
    // the name up to 200 times, 50 ms apart: about 10 seconds. Without this wait the first test
    // call could arrive before the mock is ready.
    QDBusConnection probe = QDBusConnection::connectToBus(QString::fromStdString(address), "kv58-probe");
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      up = probe.interface()->isServiceRegistered("org.freedesktop.UDisks2");
      if (!up) QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus("kv58-probe");
    ASSERT_TRUE(up) << "the UDisks2 mock did not start: " << mock_.Output();
    service_ = std::make_unique<DriveService>(std::make_unique<UDisks2Backend>(QString::fromStdString(address)));
  }

  // The mock's log holds calls in the order they came, so tests can check both the order and the
  // absence of a call.
  std::string Calls() { return Slurp(log_); }

  kv58test::TempDir dir_;
  std::string base_, image_, mount_, log_;
  os::Process bus_, mock_;
  std::unique_ptr<DriveService> service_;
};

TEST_F(UDisks2Test, ListsOnlyMountedRemovableNonSystemVolumes) {
  Start();
  std::vector<DriveInfo> list = service_->List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Letter, 'D');
  EXPECT_EQ(list[0].Label, "STICK");
  EXPECT_EQ(list[0].Root, mount_);
  EXPECT_EQ(list[0].Size, 64ull << 20);
  EXPECT_EQ(list[0].Device, "/org/freedesktop/UDisks2/block_devices/sdb1");
}

// Unmounting takes the volume off the list, since Volumes skips those without a mount point, yet D
// still leads to the same device afterwards. E was never assigned and has to throw.
TEST_F(UDisks2Test, UnmountAndMountKeepTheLetter) {
  Start();
  service_->Unmount('d');
  EXPECT_TRUE(service_->List().empty());
  service_->Mount('D');
  ASSERT_EQ(service_->List().size(), 1u);
  EXPECT_EQ(service_->List()[0].Letter, 'D');
  EXPECT_THROW(service_->Mount('E'), EDriveError);
}

TEST_F(UDisks2Test, FormatWritesOurFatThroughTheRestoreDescriptor) {
  Start();
  std::vector<std::string> lines;
  EXPECT_EQ(service_->Format('D', false, "UPDATE__ZUQ", lines), "UPDATE__ZUQ");
  std::string calls = Calls();
  // The search for "Mount" starts past the 7 letters of "Unmount", so it finds the mount that
  // follows.
  size_t unmount = calls.find("Unmount"), open = calls.find("OpenForRestore"), mount = calls.find("Mount", unmount + 7);
  EXPECT_TRUE(unmount < open && open < mount && mount != std::string::npos) << calls;
  EXPECT_EQ(calls.find("Format"), std::string::npos) << calls;
  std::vector<std::string> out;
  EXPECT_EQ(RunTool("fsck.fat", {"-n", image_}, out), 0);
  out.clear();
  RunTool("minfo", {"-i", image_, "::"}, out);
  std::string info;
  for (const auto& l : out) info += l + "\n";
  EXPECT_NE(info.find("disk type=\"FAT16"), std::string::npos) << info;
  // 2048 sectors of 512 bytes are 1048576 bytes, the partition offset that Format divides and
  // passes to the image.
  EXPECT_NE(info.find("hidden sectors: 2048"), std::string::npos) << info;
  EXPECT_EQ(std::filesystem::file_size(image_), 64ull << 20);
  ASSERT_EQ(service_->List().size(), 1u);
  EXPECT_EQ(service_->List()[0].Letter, 'D');
}

// Both steps come before anything is written, so the image must keep its old label and type. FAT32
// is requested on a FAT16 stick so that a format that went ahead would show in the type as well.
TEST_F(UDisks2Test, ARefusedStepIsNamedAndNothingElseIsTried) {
  for (const char* step : {"OpenForRestore", "Unmount"}) {
    SCOPED_TRACE(step);
    TearDown();
    Start(step);
    std::vector<std::string> lines;
    try {
      service_->Format('D', true, "UPDATE__ZUQ", lines);
      ADD_FAILURE();
    } catch (const EDriveError& e) {
      std::string m = e.what();
      // The leading dot matches the "Block.OpenForRestore" form in which Call names the refused
      // step.
      EXPECT_NE(m.find(std::string(".") + step), std::string::npos) << m;
      EXPECT_NE(m.find("NotAuthorized"), std::string::npos) << m;
    }
    std::string label;
    FatKind kind;
    ASSERT_TRUE(ReadFatBootFile(image_, label, kind));
    EXPECT_EQ(label, "STICK");
    EXPECT_EQ(kind, FatKind::Fat16);
    EXPECT_EQ(Calls().find("Format"), std::string::npos);
  }
}

TEST_F(UDisks2Test, FixedSystemAndVanishedDevicesAreRefused) {
  Start();
  std::vector<std::string> lines;
  for (const char* dev : {"sda1", "sdc1", "gone"}) {
    SCOPED_TRACE(dev);
    // These devices have no letter, so the backend is called directly. Describe has to throw for
    // each, and the log check below confirms that none was opened.
    EXPECT_THROW(service_->Backend().Format(std::string("/org/freedesktop/UDisks2/block_devices/") + dev,
                                            FatKind::Fat16, "X", lines),
                 EDriveError);
  }
  EXPECT_EQ(Calls().find("OpenForRestore"), std::string::npos);
}

// Needs no fixture, as no bus is started. Building the backend succeeds even so; the error comes
// from the first operation.
TEST(UDisks2NoBusTest, AnUnreachableBusIsAClearError) {
  UDisks2Backend backend(QString("unix:path=/nonexistent/kv58-bus"));
  try {
    backend.Volumes();
    ADD_FAILURE();
  } catch (const EDriveError& e) {
    EXPECT_NE(std::string(e.what()).find("UDisks2 is not reachable"), std::string::npos) << e.what();
  }
}

}  // namespace

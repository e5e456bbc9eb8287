// The drive combo box on the test backend: each edge case counts OnChange.
#include <gtest/gtest.h>

#include <QTest>
#include <fstream>

#include "lib/controls/ADriveComboBox.h"
#include "platform/drives/Drives.h"
#include "platform/drives/TestDrives.h"
#include "platform/drives/testing/TestSticks.h"
#include "platform/testing/TestSupport.h"

namespace {

class ADriveComboBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sticks_ = std::make_unique<drives::testing::TestSticks>(dir_.Path());
    service_ = std::make_unique<drives::DriveService>(
        std::make_unique<drives::TestDriveBackend>(sticks_->Description()));
    sticks_->Make("stick", 4 << 20, "STICK");
    sticks_->Make("second", 4 << 20, "SECOND");
    combo_ = std::make_unique<TADriveComboBox>(nullptr, service_.get());
    combo_->SetRemovableOnly(true);
    combo_->OnChange = [this](TObject*) {
      ++changes_;
      seen_ += QString(combo_->Drive()) + "/" + combo_->DriveLabel() + " ";
    };
  }

  // Polls and returns the number of OnChange events it fired.
  int Poll() {
    int before = changes_;
    combo_->UpdateList();
    return changes_ - before;
  }
  QString Items() const {
    QStringList l;
    for (int i = 0; i < combo_->Items().Count(); ++i) l << combo_->Items().Strings(i);
    return l.join(",");
  }

  kv58test::TempDir dir_;
  std::unique_ptr<drives::testing::TestSticks> sticks_;
  std::unique_ptr<drives::DriveService> service_;
  std::unique_ptr<TADriveComboBox> combo_;
  int changes_ = 0;
  QString seen_;
};

TEST_F(ADriveComboBoxTest, PollsFollowSticksInsertedPulledAndRelabelled) {
  EXPECT_EQ(combo_->Drive(), QChar('.'));
  EXPECT_EQ(Poll(), 0);  // nothing listed, nothing changed
  sticks_->Describe({{"stick"}});
  EXPECT_EQ(Poll(), 1);
  EXPECT_EQ(Items(), "D: [STICK]");
  EXPECT_EQ(combo_->Drive(), QChar('.'));  // nothing was shown before
  combo_->SetDrive('D');
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(combo_->Text(), "D: [STICK]");
  EXPECT_EQ(Poll(), 0);

  // A second stick: the items change, D stays chosen, one event.
  sticks_->Describe({{"stick"}, {"second"}});
  EXPECT_EQ(Poll(), 1);
  EXPECT_EQ(Items(), "D: [STICK],E: [SECOND]");
  EXPECT_EQ(combo_->Drive(), QChar('D'));
  EXPECT_EQ(combo_->ItemIndex(), 0);

  // Relabelling the chosen stick clears the choice.
  sticks_->Relabel("stick", "NEWNAME");
  EXPECT_EQ(Poll(), 1);
  EXPECT_EQ(combo_->Drive(), QChar('.'));
  EXPECT_EQ(combo_->DriveLabel(), "");
  EXPECT_EQ(combo_->ItemIndex(), -1);

  // A lower-case letter selects its drive: letters compare in capitals.
  combo_->SetDrive('e');
  EXPECT_EQ(combo_->Drive(), QChar('E'));
  EXPECT_EQ(combo_->DriveLabel(), "SECOND");

  // Pulling the chosen stick clears it at the next poll, once.
  sticks_->Describe({{"stick"}});
  EXPECT_EQ(Poll(), 1);
  EXPECT_EQ(combo_->Drive(), QChar('.'));
  EXPECT_EQ(seen_, "./ D/STICK D/STICK ./ E/SECOND ./ ");

  // An unlisted letter clears silently.
  combo_->SetDrive('D');
  int before = changes_;
  combo_->SetDrive('Q');
  EXPECT_EQ(changes_, before);
  EXPECT_EQ(combo_->Drive(), QChar('.'));
  EXPECT_EQ(combo_->Text(), "");
}

TEST_F(ADriveComboBoxTest, AnEmptyLabelAndAnyBytesAreShown) {
  sticks_->Make("blank", 4 << 20, "X");
  std::vector<std::string> lines;
  drives::RunTool("mlabel", {"-c", "-i", sticks_->Image("blank")}, lines);
  sticks_->Describe({{"blank"}});
  Poll();
  EXPECT_EQ(Items(), "D: []");
  combo_->SetDrive('D');
  EXPECT_EQ(combo_->Drive(), QChar('D'));
  EXPECT_EQ(combo_->DriveLabel(), "");
  QString label;
  unsigned type = 9;
  EXPECT_TRUE(combo_->DriveExists('d', label, type));
  EXPECT_EQ(type, 2u);
  EXPECT_FALSE(combo_->FindDrive('E'));

  // Label bytes that are no UTF-8 are shown replaced, not dropped.
  {
    std::fstream img(sticks_->Image("blank"), std::ios::in | std::ios::out | std::ios::binary);
    img.seekp(43);
    img.write("\xff\xfe\x01" "AB      ", 11);
  }
  EXPECT_EQ(Poll(), 1);
  ASSERT_EQ(combo_->Items().Count(), 1);
  EXPECT_TRUE(combo_->Items().Strings(0).startsWith("D: ["));
  EXPECT_TRUE(combo_->Items().Strings(0).endsWith("AB]"));
}

TEST_F(ADriveComboBoxTest, SwitchingPollingClearsSilentlyAndTheFirstPollFiresEmpty) {
  sticks_->Describe({{"stick"}});
  Poll();
  combo_->SetDrive('D');
  int before = changes_;
  combo_->SetPolling(true);
  EXPECT_EQ(Items(), "");
  EXPECT_EQ(combo_->Drive(), QChar('D'));  // kept through the switch
  combo_->SetPolling(false);
  combo_->SetPolling(true);
  EXPECT_EQ(changes_, before);
  QTRY_COMPARE_WITH_TIMEOUT(changes_, before + 1, 3000);
  EXPECT_EQ(combo_->Drive(), QChar('.'));
  EXPECT_EQ(Items(), "D: [STICK]");
  combo_->SetDrive('D');
  EXPECT_EQ(changes_, before + 2);
  EXPECT_EQ(combo_->DriveLabel(), "STICK");
  combo_->SetPolling(false);
}

TEST_F(ADriveComboBoxTest, ABrokenDescriptionListsNothing) {
  sticks_->Describe({{"stick"}});
  Poll();
  std::ofstream(sticks_->Description(), std::ios::trunc) << "garbage\n";
  EXPECT_EQ(Poll(), 1);
  EXPECT_EQ(Items(), "");
}

}  // namespace

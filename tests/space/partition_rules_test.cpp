// The rules every way of making a partition asks: the menus, the layout
// files and the unattended mode. Each row says which rule and why.
#include "space/partition_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "screen/screen_ids.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

class PartitionRulesTest : public ::testing::Test, public DiskRig {
 public:
  DiskRecord& disk() { return model().disks[0]; }
};

TEST_F(PartitionRulesTest, EachRuleAnswersWithTheScreensRefusal) {
  using Setup = std::function<void(PartitionRulesTest&)>;
  using Rule = std::function<int(Program&)>;
  const Setup blank = [](PartitionRulesTest&) {};
  const Setup primary = [](PartitionRulesTest& t) { t.SetSlot(0, 0x06, 0, 99); };
  const Setup extended = [](PartitionRulesTest& t) {
    t.SetSlot(0, 0x06, 0, 99);
    t.SetSlot(1, kSystemIdExtended, 100, 614);
  };
  const Setup full = [](PartitionRulesTest& t) {
    for (int s = 0; s < 4; ++s)
      t.SetSlot(s, 0x01, static_cast<uint16_t>(s * 100), static_cast<uint16_t>(s * 100 + 99));
  };
  const struct {
    const char* why;
    Setup setup;
    Rule rule;
    int refusal;
  } kCases[] = {
      {"a blank table has a slot", blank, SlotRefusal, kNoRefusal},
      {"four slots in use leave none", full, SlotRefusal, screen_id::kNoSpace},
      {"no primary DOS partition yet", blank, PrimaryRefusal, kNoRefusal},
      {"one primary DOS partition at most", primary, PrimaryRefusal, screen_id::kPrimaryExists},
      {"the first disk's extended partition needs the primary first", blank, ExtendedRefusal,
       screen_id::kExtendedNeedsPrimary},
      {"after the primary the extended one can come", primary, ExtendedRefusal, kNoRefusal},
      {"one extended partition at most", extended, ExtendedRefusal, screen_id::kExtendedExists},
      {"a logical drive needs the extended partition", primary, LogicalDriveRefusal,
       screen_id::kLogicalNeedsExtended},
      {"with it a logical drive can come", extended, LogicalDriveRefusal, kNoRefusal},
      {"an empty extended partition has records and letters left", extended, DriveLimitRefusal,
       kNoRefusal},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    ModelDisk(615, 4, 17);
    c.setup(*this);
    EXPECT_EQ(c.refusal, c.rule(p()));
  }
}

TEST_F(PartitionRulesTest, TheAreaChosenMustTakeTheRequest) {
  ModelDisk(615, 4, 17);
  FreeSpaceRecord area;
  // 68 sectors a cylinder: one is enough for a primary DOS partition.
  area.sizeCylinders = 1;
  EXPECT_EQ(kNoRefusal, PrimaryAreaRefusal(p(), area));
  area.sizeCylinders = 0;
  EXPECT_EQ(screen_id::kNoSpace, PrimaryAreaRefusal(p(), area));
  area = {};
  area.sizeCylinders = 3;
  area.percent = 1;
  EXPECT_EQ(screen_id::kNoSpace, SizedAreaRefusal(area));  // below half a Mbyte
  EXPECT_EQ(kNoRefusal, ExtendedAreaRefusal(area));        // a percent can still be given
  EXPECT_EQ(kNoRefusal, LogicalAreaRefusal(area));
  area.percent = 0;
  EXPECT_EQ(screen_id::kNoSpace, ExtendedAreaRefusal(area));
  EXPECT_EQ(screen_id::kExtendedFull, LogicalAreaRefusal(area));
  EXPECT_EQ(screen_id::kZeroSize, SizeRefusal(0));
  EXPECT_EQ(kNoRefusal, SizeRefusal(1));
}

// On a disk of one head and 17 sectors three cylinders are 51 sectors,
// below the smallest area a primary DOS partition is made in.
TEST_F(PartitionRulesTest, APrimaryNeedsSixtyFourSectors) {
  ModelDisk(615, 1, 17);
  FreeSpaceRecord area;
  area.sizeCylinders = 3;
  EXPECT_EQ(screen_id::kNoSpace, PrimaryAreaRefusal(p(), area));
  area.sizeCylinders = 4;
  EXPECT_EQ(kNoRefusal, PrimaryAreaRefusal(p(), area));
}

}  // namespace
}  // namespace quelm

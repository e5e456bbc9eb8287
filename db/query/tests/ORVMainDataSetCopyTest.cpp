// Record copying between datasets: the log against a Python model, the
// progress steps, a stop by the user, and AssignField over one table of
// field kinds.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "db/query/tests/DataSetTestTable.h"
#include "platform/rtl/ScriptedUserHook.h"

namespace {

using namespace dataset_test;

struct CopyTest : DataSetFixture {
  // SRC holds NAME and N = (i * 37) % 300 - 100 for i = 0..count-1; DST
  // keeps N in 8 bits, so the values outside -128..127 fail.
  void Make(int count) {
    CreateTable("SRC", {{"NAME", aftString, 10}, {"N", aftInteger}});
    CreateTable("DST", {{"NAME", aftString, 10}, {"N", aftShortint}});
    TestTable& src = Table("SRC");
    src.Open();
    database->StartTransaction();
    for (int i = 0; i < count; ++i) src.AppendRecord({Variant("n" + std::to_string(i)), Variant(Value(i))});
    database->Commit();
    Table("DST").Open();
  }
  static int Value(int i) { return (i * 37) % 300 - 100; }
  TestTable& Src() { return *tables[0]; }
  TestTable& Dst() { return *tables[1]; }
  bool Copy(std::string& log, bool ignoreErrors, const TORVCopyProgressEvent& progress = nullptr) {
    bool go = true;
    database->StartTransaction();
    bool result = Src().InternalCopyRecords(&Src(), &Dst(), log, go, ignoreErrors, false, progress, 0, 100);
    database->Commit();
    return result;
  }
};

TEST_F(CopyTest, LogMatchesAModelAndFailuresFollowIgnoreErrors) {
  Make(40);
  // The engine's text for an out-of-range value, taken from one refusal.
  Dst().Append();
  std::string refusal;
  try {
    Dst().FieldByName("N")->SetAsInteger(200);
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  Dst().Cancel();
  ASSERT_NE(refusal.find("200"), std::string::npos);
  std::string log;
  EXPECT_FALSE(Copy(log, true));
  // The model: one line per record whose N does not fit, numbered from 1.
  const std::string model = kv58test::RunCommand(
      "python3 -c " + kv58test::ShellQuote(
                          "import sys\n"
                          "for i in range(40):\n"
                          "    v = (i * 37) % 300 - 100\n"
                          "    if not -128 <= v <= 127:\n"
                          "        sys.stdout.write('Error copying table \"SRC\". Record #%d, field \\'N\\' was copied "
                          "with Null value due to error: {%d}\\r\\n' % (i + 1, v))\n"));
  std::string expected;
  std::istringstream lines(model);
  for (std::string line; std::getline(lines, line, '{');) {
    expected += line;
    std::string value;
    if (!std::getline(lines, value, '}')) break;
    std::string text = refusal;
    text.replace(text.find("200"), 3, value);
    expected += text;
  }
  EXPECT_EQ(log, expected);
  // Every record arrived; the failed values as null.
  EXPECT_EQ(Dst().RecordCount(), 40);
  int nulls = 0;
  for (Dst().First(); !Dst().Eof(); Dst().Next()) nulls += Dst().FieldByName("N")->IsNull();
  EXPECT_EQ(nulls, static_cast<int>(std::count(expected.begin(), expected.end(), '\n')));
  EXPECT_EQ(Src().ValuesNulledByCopies(), nulls);
  // Without IgnoreErrors the first failure passes on, the destination in
  // insert state; the source is back on its record.
  Src().SetRecNo(5);
  log.clear();
  bool go = true;
  EXPECT_EQ(CodeOf([&] { Src().InternalCopyRecords(&Src(), &Dst(), log, go, false, false, nullptr, 0, 100); }),
            ORVErValueOutOfRangeForField);
  EXPECT_EQ(Dst().State(), dsInsert);
  Dst().Cancel();
  EXPECT_EQ(Src().RecNo(), 5);
}

TEST_F(CopyTest, ProgressAfterRecordsOneTwelveTwentyThreeAndAStop) {
  Make(1000);
  std::vector<std::pair<int, int>> reports;  // (records copied, percent)
  std::string log;
  EXPECT_FALSE(Copy(log, true, [&](TObject*, int percent, bool&) {
    reports.emplace_back(Dst().RecordCount(), percent);
  }));
  const std::string model = kv58test::RunCommand(
      "python3 -c " + kv58test::ShellQuote("for n in range(1, 1001):\n"
                                           "    N = n + 1\n"
                                           "    if (N - 2) % min(1000 // 100 + 1, 30) == 0:\n"
                                           "        print(n, round((N - 1) * 100 / 1000))\n"));
  std::ostringstream got;
  for (auto [records, percent] : reports) got << records << " " << percent << "\n";
  EXPECT_EQ(got.str(), model);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[2].first, 23);

  // The user stops at the second report.
  int calls = 0;
  log.clear();
  EXPECT_FALSE(Copy(log, true, [&](TObject*, int, bool& go) { go = ++calls < 2; }));
  EXPECT_EQ(log.substr(log.size() - 21), "Terminated by User.\r\n");
  EXPECT_EQ(Dst().RecordCount(), 1000 + 12);
}

// AssignField, one row per case of the field kinds.
TEST_F(DataSetFixture, AssignFieldCases) {
  CreateTable("S", {{"VB", aftVarBytes, 4}, {"LI", aftLargeint}, {"WM", aftWideMemo}, {"BL", aftBlob},
                    {"WS", aftWideString, 10}, {"IN", aftInteger}, {"ST", aftString, 10}, {"NUL", aftLargeint}});
  CreateTable("D", {{"VB", aftVarBytes, 4}, {"LI", aftLargeint}, {"LI2IN", aftInteger}, {"WM2ST", aftString, 20},
                    {"BL", aftBlob}, {"BL2WM", aftWideMemo}, {"WS2BL", aftBlob}, {"BL2WS", aftWideString, 10},
                    {"IN2LI", aftLargeint}, {"ST2IN", aftInteger}, {"NUL", aftLargeint}});
  TestTable& s = Table("S");
  TestTable& d = Table("D");
  s.Open();
  d.Open();
  std::string picture = std::string("\x01\x00\x00\x01\x03\x00\x00\x00", 8) + "PNG";
  s.Append();
  s.FieldByName("VB")->SetAsBytes({1, 2, 3});
  s.FieldByName("LI")->SetAsLargeInt(-5000000000);
  s.FieldByName("WM")->SetAsString("wide memo");
  s.FieldByName("BL")->SetAsString(picture);
  s.FieldByName("WS")->SetAsWideString(u"h\u00e9llo");
  s.FieldByName("IN")->SetAsInteger(-7);
  s.FieldByName("ST")->SetAsString("42");
  s.Post();
  d.Append();
  d.FieldByName("NUL")->SetAsLargeInt(9);
  struct Case {
    const char *from, *to;
  };
  // A wide string into a BLOB goes as UTF-16 bytes without terminator.
  for (Case c : {Case{"VB", "VB"}, {"LI", "LI"}, {"WM", "WM2ST"}, {"BL", "BL"}, {"BL", "BL2WM"},
                 {"WS", "WS2BL"}, {"IN", "IN2LI"}, {"ST", "ST2IN"}, {"NUL", "NUL"}}) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    AssignField(s.FieldByName(c.from), d.FieldByName(c.to));
  }
  // A BLOB holding UTF-16 bytes read into a wide string.
  AssignField(d.FieldByName("WS2BL"), d.FieldByName("BL2WS"));
  d.Post();
  EXPECT_EQ(VarToBytes(d.FieldByName("VB")->AsVariant()), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(d.FieldByName("LI")->AsLargeInt(), -5000000000);
  EXPECT_EQ(d.FieldByName("WM2ST")->AsString(), "wide memo");
  EXPECT_EQ(d.FieldByName("BL")->AsString(), "PNG");  // the graphic header is dropped
  // Bytes that are no text go into a wide memo as they are.
  EXPECT_EQ(static_cast<TBlobField*>(d.FieldByName("BL2WM"))->StoredBytes(), picture);
  const std::u16string hello = u"h\u00e9llo";
  EXPECT_EQ(d.FieldByName("WS2BL")->AsString(),
            std::string(reinterpret_cast<const char*>(hello.data()), hello.size() * 2));
  EXPECT_EQ(d.FieldByName("BL2WS")->AsWideString(), hello);
  EXPECT_EQ(d.FieldByName("IN2LI")->AsLargeInt(), -7);
  EXPECT_EQ(d.FieldByName("ST2IN")->AsInteger(), 42);
  EXPECT_TRUE(d.FieldByName("NUL")->IsNull());
  // A large integer too big for the integer destination is refused there.
  EXPECT_ANY_THROW({
    d.Edit();
    AssignField(s.FieldByName("LI"), d.FieldByName("LI2IN"));
  });
  d.Cancel();
}

}  // namespace

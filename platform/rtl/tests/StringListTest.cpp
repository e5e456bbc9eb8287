/*
 * Checks the string list as an indexed container, a sorted set, a table of name=value lines,
 * delimited text and a source of change events. Most tests edit one list step by step and compare
 * its whole content through Join, so each expectation rests on the edits before it. Options such
 * as Duplicates, Delimiter and case sensitivity are switched midway and apply to the calls that
 * follow.
 */
#include "platform/rtl/StringList.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Stream.h"

namespace {

// The bar makes empty items visible: "a||b" is three items. An empty list and a list of one empty
// string both give "", so those cases are checked through Count or CommaText.
std::string Join(const TStrings& list) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) out += (i ? "|" : "") + list.Strings(i);
  return out;
}

TEST(StringList, AddInsertDeleteAndBounds) {
  TStringList list;
  EXPECT_EQ(list.Add("b"), 0);
  list.Insert(0, "a");
  int tag = 7;
  list.AddObject("c", &tag);
  EXPECT_EQ(Join(list), "a|b|c");
  EXPECT_EQ(list.Objects(2), &tag);
  EXPECT_EQ(list.IndexOfObject(&tag), 2);
  EXPECT_EQ(list.IndexOf("B"), 1);  // ignoring case by default
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("B"), -1);
  // Move takes the item out and puts it back at the target index, so a|b|c becomes b|c|a. The
  // object travels with its string: the tag of "c" goes from index 2 to 1.
  list.Move(0, 2);
  EXPECT_EQ(Join(list), "b|c|a");
  EXPECT_EQ(list.Objects(1), &tag);
  list.Exchange(0, 2);
  EXPECT_EQ(Join(list), "a|c|b");
  list.Delete(1);
  EXPECT_EQ(Join(list), "a|b");
  try {
    list.Strings(2);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (2)");
  }
  EXPECT_THROW(list.Insert(3, "x"), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);
}

TEST(StringList, SortedWithDuplicates) {
  TStringList list;
  list.Add("pear");
  list.Add("Apple");
  list.Add("fig");
  list.SetSorted(true);
  EXPECT_EQ(Join(list), "Apple|fig|pear");
  int index = -1;
  EXPECT_TRUE(list.Find("FIG", index));
  EXPECT_EQ(index, 1);
  // A failed Find still sets the index, to the place where the string would be inserted: "grape"
  // belongs between "fig" at 1 and "pear" at 2.
  EXPECT_FALSE(list.Find("grape", index));
  EXPECT_EQ(index, 2);

  EXPECT_EQ(list.Add("apple"), 0);  // dupIgnore: the existing one
  EXPECT_EQ(list.Count(), 3);
  list.Duplicates = dupError;
  EXPECT_THROW(list.Add("APPLE"), EListError);
  list.Duplicates = dupAccept;
  list.Add("apple");
  EXPECT_EQ(list.Count(), 4);
  // A sorted list chooses the position itself, so Insert at a given index is refused even when the
  // index is in range.
  EXPECT_THROW(list.Insert(0, "z"), EListError);
  EXPECT_EQ(list.Strings(0), "apple");  // equal strings: the new one first
  list.SetStrings(0, "zebra");          // moves to its place
  EXPECT_EQ(Join(list), "Apple|fig|pear|zebra");

  // Case-sensitive order still groups the letters: the upper-case form comes just before its
  // lower-case one, not all capitals first. "a" and "A" are therefore no duplicates, and only the
  // second "a" raises.
  TStringList cs;
  cs.SetCaseSensitive(true);
  cs.SetSorted(true);
  cs.Duplicates = dupError;
  cs.Add("a");
  cs.Add("A");
  cs.Add("b");
  cs.Add("B");
  EXPECT_EQ(Join(cs), "A|a|B|b");
  EXPECT_THROW(cs.Add("a"), EListError);
}

TEST(StringList, NamesAndValues) {
  TStringList list;
  list.SetText("Host=ftp.example\nUser=kv58\nnovalue\nEmpty=\n");
  EXPECT_EQ(list.Values("host"), "ftp.example");
  EXPECT_EQ(list.Names(1), "User");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.ValueFromIndex(1), "kv58");
  EXPECT_EQ(list.IndexOfName("EMPTY"), 3);
  // A known name has its value replaced in place, an unknown one is appended, and an empty value
  // deletes the line. "Empty=" survives because it came in through SetText, not through SetValues.
  list.SetValues("User", "other");
  list.SetValues("Port", "21");
  list.SetValues("Host", "");
  EXPECT_EQ(Join(list), "User=other|novalue|Empty=|Port=21");
  list.NameValueSeparator = ':';
  list.SetText("a:b=c");
  EXPECT_EQ(list.Values("a"), "b=c");
}

TEST(StringList, TextAndDelimitedText) {
  TStringList list;
  // CR LF counts as one line break, and a lone LF or CR as one each. Text writes LF after every
  // line, the last one included.
  list.SetText("one\r\ntwo\nthree\rfour");
  EXPECT_EQ(Join(list), "one|two|three|four");
  EXPECT_EQ(list.Text(), "one\ntwo\nthree\nfour\n");
  list.SetText("\n\nx\n");
  EXPECT_EQ(list.Count(), 3);  // two empty lines, no empty last one
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);

  // Without StrictDelimiter a blank separates too, so "f g" gives two items, while the blank after
  // a comma adds none. The comma at the end opens one more, empty item.
  list.SetCommaText("a, \"b c\",\"d\"\"e\",,f g,");
  EXPECT_EQ(Join(list), "a|b c|d\"e||f|g|");
  EXPECT_EQ(list.CommaText(), "a,\"b c\",\"d\"\"e\",,f,g,");
  list.Clear();
  // A single empty string is written as a quoted empty item, because bare empty text would read
  // back as no items.
  list.Add("");
  EXPECT_EQ(list.CommaText(), "\"\"");
  list.Delimiter = ';';
  list.StrictDelimiter = true;
  list.SetDelimitedText("a b;c");
  EXPECT_EQ(Join(list), "a b|c");
  EXPECT_EQ(list.DelimitedText(), "a b;c");
}

TEST(StringList, ChangeEventsAndUpdates) {
  TStringList list;
  std::vector<std::string> log;
  // OnChanging runs before the edit and OnChange after it, so the logged counts show the list on
  // either side: 0, then 1.
  list.OnChanging = [&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    log.push_back("changing " + std::to_string(list.Count()));
  };
  list.OnChange = [&](TObject*) { log.push_back("change " + std::to_string(list.Count())); };
  list.Add("a");
  EXPECT_EQ(log, (std::vector<std::string>{"changing 0", "change 1"}));
  log.clear();
  // Updates nest. The two Adds give one "changing" with the old count, and "change" waits for the
  // outer EndUpdate, when the count is 3.
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add("b");
  list.Add("c");
  list.EndUpdate();
  EXPECT_EQ(log, (std::vector<std::string>{"changing 1"}));
  list.EndUpdate();
  EXPECT_EQ(log, (std::vector<std::string>{"changing 1", "change 3"}));
  log.clear();
  list.SetCommaText("x,y");  // one change, not one per line
  EXPECT_EQ(log, (std::vector<std::string>{"changing 3", "change 2"}));
  log.clear();
  list.EndUpdate();  // unbalanced: ignored
  EXPECT_TRUE(log.empty());
}

TEST(StringList, StreamsHoldUtf8Lines) {
  // The first three bytes are a UTF-8 byte order mark, which loading drops and saving does not
  // write back. The CR LF also returns as a plain LF.
  TStringStream in("\xEF\xBB\xBFZ\xC3\xBCrich\r\nGen\xC3\xA8ve\n");
  TStringList list;
  list.LoadFromStream(in);
  EXPECT_EQ(Join(list), "Z\xC3\xBCrich|Gen\xC3\xA8ve");
  TStringStream out;
  list.SaveToStream(out);
  EXPECT_EQ(out.DataString(), "Z\xC3\xBCrich\nGen\xC3\xA8ve\n");
  TStringList copy(list);
  copy.Add("x");
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(copy.Count(), 3);
}

}  // namespace

// The "shop" database that the rebuild tests, the database crash sweeps and
// the compaction benchmark fill: SONGS (ID, TITLE, DATA a BLOB, a primary
// index on ID; in the wide layout also GENRE and YEAR and an index on
// TITLE) written row by row with some rows deleted again, and NOTES with
// three rows. The caller owns the database component and its transactions;
// these routines only define, create and fill the tables.
//
// Header only, so that the benchmark includes it without the tests' other
// support. Threads: the caller's, with its database component.
// Failure: raises what the dataset components raise.
#pragma once

#include <functional>
#include <string>

#include "db/query/ORVMainTable.h"
#include "platform/data/Fields.h"

namespace query_test {

// One SONGS row's values past its ID.
struct Song {
  std::string title;
  std::string data;
  std::string genre{};  // the wide layout only
  int year = 0;       // the wide layout only
};

// Defines SONGS in the database component named `database` and creates it
// (left closed). `wide` adds GENRE and YEAR before DATA and the index
// BYTITLE.
inline void CreateSongs(TORVTable& t, const std::string& database, bool wide) {
  t.SetDatabaseName(database);
  t.SetTableName("SONGS");
  t.FieldDefs().Add("ID", ftInteger, 0, true);
  t.FieldDefs().Add("TITLE", ftString, 40);
  if (wide) {
    t.FieldDefs().Add("GENRE", ftString, 10);
    t.FieldDefs().Add("YEAR", ftInteger);
  }
  t.FieldDefs().Add("DATA", ftBlob);
  t.IndexDefs().Add("PK", "ID", ixPrimary);
  if (wide) t.IndexDefs().Add("BYTITLE", "TITLE", 0);
  t.CreateTable();
}

// Appends the rows with IDs 1 to `rows` to the open SONGS, each with the
// values `song` gives for its ID.
inline void AppendSongs(TORVTable& t, int rows, const std::function<Song(int)>& song) {
  const bool wide = t.FindField("GENRE") != nullptr;
  for (int i = 1; i <= rows; ++i) {
    const Song s = song(i);
    t.Append();
    t.FieldByName("ID")->SetAsInteger(i);
    t.FieldByName("TITLE")->SetAsString(s.title);
    if (wide) {
      t.FieldByName("GENRE")->SetAsString(s.genre);
      t.FieldByName("YEAR")->SetAsInteger(s.year);
    }
    t.FieldByName("DATA")->SetAsString(s.data);
    t.Post();
  }
}

// Deletes from the open SONGS every row whose ID `every` divides.
inline void DeleteSongs(TORVTable& t, int every) {
  for (t.First(); !t.Eof();) {
    if (t.FieldByName("ID")->AsInteger() % every == 0)
      t.Delete();
    else
      t.Next();
  }
}

// Creates NOTES (TEXT) in the database component named `database` and
// writes its three rows.
inline void CreateNotes(const std::string& database) {
  TORVTable n;
  n.SetDatabaseName(database);
  n.SetTableName("NOTES");
  n.FieldDefs().Add("TEXT", ftString, 20);
  n.CreateTable();
  n.Open();
  for (const char* text : {"first", "it's", "third"}) {
    n.Append();
    n.FieldByName("TEXT")->SetAsString(text);
    n.Post();
  }
  n.Close();
}

}  // namespace query_test

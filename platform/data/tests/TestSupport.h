// Shared fixtures of the data tests: small client datasets and an event log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/ClientDataSet.h"

namespace datatest {

// NAME string(20), INDEX integer, PATH Boolean, filled with `rows` records
// NAME "r1".."rN", INDEX 1..N, PATH true for even INDEX.
inline std::unique_ptr<TClientDataSet> MakeFiles(int rows, const std::string& name = "Files1") {
  auto ds = std::make_unique<TClientDataSet>();
  ds->SetName(name);
  ds->FieldDefs().Add("NAME", ftString, 20);
  ds->FieldDefs().Add("INDEX", ftInteger);
  ds->FieldDefs().Add("PATH", ftBoolean);
  ds->CreateDataSet();
  for (int i = 1; i <= rows; ++i) ds->AppendRecord({Variant("r" + std::to_string(i)), Variant(i), Variant(i % 2 == 0)});
  ds->First();
  return ds;
}

// The NAME of every record from the current one to the end.
inline std::vector<std::string> Walk(TDataSet& ds) {
  std::vector<std::string> out;
  for (; !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("NAME")->AsString());
  return out;
}

// A link that records what it is told and can ask for several buffers.
class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> log;

 protected:
  void ActiveChanged() override { log.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { log.push_back("changed"); }
  void DataSetScrolled(int d) override { log.push_back("scrolled " + std::to_string(d)); }
  void EditingChanged() override { log.push_back(Editing() ? "editing" : "not editing"); }
  void RecordChanged(TField* f) override { log.push_back("record " + (f ? f->FieldName() : std::string("-"))); }
  void UpdateData() override { log.push_back("update"); }
};

}  // namespace datatest

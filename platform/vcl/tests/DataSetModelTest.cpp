// The item model over a data source: Qt's model tester over a changing
// client dataset, clicks that move the current record, painting that moves
// nothing and reads only the visible rows.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include "platform/data/ClientDataSet.h"
#include "platform/vcl/DataSetModel.h"

namespace {

// Counts the rows read for the view.
class CountingDataSet : public TClientDataSet {
 public:
  // Public, so that a test can zero it between two phases and count each on its own.
  int reads = 0;

 protected:
  // Counts the call and passes it on unchanged, so the dataset behaves as its base class does.
  bool ReadRecordAt(int recNo, TRecordBuffer buffer) override {
    ++reads;
    return TClientDataSet::ReadRecordAt(recNo, buffer);
  }
};

// Record i gets "song i" and "fi.mp3", so a view row r, counted from 0, shows "song r+1" while the
// order is untouched. First() leaves record 1 current, whatever the appends did to the position.
void Fill(TClientDataSet& ds, int rows) {
  ds.FieldDefs().Add("VIEWNAME", ftString, 64);
  ds.FieldDefs().Add("FILENAME", ftString, 64);
  ds.CreateDataSet();
  for (int i = 1; i <= rows; ++i)
    ds.AppendRecord({Variant("song " + std::to_string(i)), Variant("f" + std::to_string(i) + ".mp3")});
  ds.First();
}

QString Cell(const QAbstractItemModel& m, int row, int column) { return m.index(row, column).data().toString(); }

}  // namespace

TEST(DataSetModel, StaysConsistentWhileTheDataSetChanges) {
  TClientDataSet ds;
  Fill(ds, 5);
  TDataSource source;
  source.SetDataSet(&ds);
  vcl::DataSetModel model;
  // Attached while the model is still empty, so that the tester also sees the signals of the first
  // SetDataSource. Fatal ends the program at the first inconsistency, even where no expectation
  // below would notice it.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetDataSource(&source);
  EXPECT_EQ(model.rowCount(), 5);
  EXPECT_EQ(model.columnCount(), 2);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "VIEWNAME");
  EXPECT_EQ(Cell(model, 4, 1), "f5.mp3");
  // Rows count from 0 and record numbers from 1: row 2 is record 3.
  EXPECT_EQ(model.index(2, 0).data(vcl::DataSetModel::RecNoRole).toInt(), 3);

  ds.Append();  // the new row shows at the end, without a record number
  EXPECT_EQ(model.rowCount(), 6);
  EXPECT_EQ(model.index(5, 0).data(vcl::DataSetModel::RecNoRole).toInt(), -1);
  // The value is not posted yet, so the model has to show the record being edited and not the
  // stored one.
  ds.FieldByName("VIEWNAME")->SetAsString("typed");
  EXPECT_EQ(Cell(model, 5, 0), "typed");
  ds.Post();
  EXPECT_EQ(model.rowCount(), 6);
  EXPECT_EQ(model.index(5, 0).data(vcl::DataSetModel::RecNoRole).toInt(), 6);

  ds.SetRecNo(2);
  ds.Insert();  // before record 2
  // The unposted row takes index 1 and pushes "song 2" down to row 2; Cancel below takes it out
  // again.
  EXPECT_EQ(model.index(1, 0).data(vcl::DataSetModel::RecNoRole).toInt(), -1);
  EXPECT_EQ(Cell(model, 2, 0), "song 2");
  ds.Cancel();
  EXPECT_EQ(model.rowCount(), 6);
  EXPECT_EQ(Cell(model, 1, 0), "song 2");

  ds.Edit();
  ds.FieldByName("VIEWNAME")->SetAsString("renamed");
  EXPECT_EQ(Cell(model, 1, 0), "renamed");
  ds.Post();
  // Record 2, just renamed, is still current after Post, so it is the one that goes and "song 3"
  // moves up to row 1.
  ds.Delete();
  EXPECT_EQ(model.rowCount(), 5);
  EXPECT_EQ(Cell(model, 1, 0), "song 3");

  ds.SetFilter("VIEWNAME = 'song 4'");
  ds.SetFiltered(true);
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(Cell(model, 0, 0), "song 4");
  ds.SetFiltered(false);
  EXPECT_EQ(model.rowCount(), 5);

  ds.Close();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), 0);
  ds.Open();
  EXPECT_EQ(model.rowCount(), 5);
  // The dataset grows while the model is detached; attaching again must count the rows afresh,
  // giving 6 and not the 5 seen before.
  model.SetDataSource(nullptr);
  EXPECT_EQ(model.rowCount(), 0);
  ds.Append();
  ds.Post();
  model.SetDataSource(&source);
  EXPECT_EQ(model.rowCount(), 6);
  ds.FieldByName("FILENAME")->Visible = false;
  model.RefreshLayout();
  EXPECT_EQ(model.columnCount(), 1);
}

TEST(DataSetModel, AClickMovesTheCurrentRecordAndPaintingMovesNothing) {
  TClientDataSet ds;
  Fill(ds, 20);
  TDataSource source;
  source.SetDataSet(&ds);
  vcl::DataSetModel model;
  model.SetDataSource(&source);
  QTableView view;
  view.setModel(&model);
  // The click reaches the dataset through this connection; the test makes the link itself.
  QObject::connect(&view, &QTableView::clicked, &model, [&](const QModelIndex& i) { model.MoveToRow(i.row()); });
  view.resize(400, 300);
  view.show();
  QApplication::processEvents();

  int scrolls = 0;
  ds.AfterScroll = [&](TDataSet*) { ++scrolls; };
  ds.SetRecNo(7);
  // SetRecNo may count as a scroll of its own; from here on only painting could raise the counter.
  scrolls = 0;
  view.grab();
  view.viewport()->repaint();
  QApplication::processEvents();
  EXPECT_EQ(ds.RecNo(), 7);
  EXPECT_EQ(scrolls, 0);

  // Neither a row nor the -1 used for a missing number, so a signal that never comes cannot pass
  // for a result.
  int reported = -2;
  QObject::connect(&model, &vcl::DataSetModel::currentRowChanged, [&](int row) { reported = row; });
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(model.index(2, 1)).center());
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_EQ(ds.FieldByName("VIEWNAME")->AsString(), "song 3");
  EXPECT_EQ(reported, 2);
}

TEST(DataSetModel, ReadsOnlyTheVisibleRows) {
  CountingDataSet ds;
  Fill(ds, 20000);
  TDataSource source;
  source.SetDataSet(&ds);
  vcl::DataSetModel model;
  model.SetDataSource(&source);
  QTableView view;
  // Rows of a fixed 20 pixels need no measuring of their contents, and a view 300 pixels high has
  // room for at most 15 of them. The limit of 100 reads leaves space for repeated paints but not
  // for a walk over 20000 records.
  view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view.verticalHeader()->setDefaultSectionSize(20);
  view.setModel(&model);
  view.resize(400, 300);
  view.show();
  QApplication::processEvents();
  view.grab();
  EXPECT_GT(ds.reads, 0);
  EXPECT_LT(ds.reads, 100);
  ds.reads = 0;
  view.scrollToBottom();
  view.grab();
  EXPECT_LT(ds.reads, 100);
  // Checked after the count, since this lookup may read a record itself.
  EXPECT_EQ(Cell(model, 19999, 0), "song 20000");
}

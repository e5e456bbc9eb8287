// The find control of the viewer's tool strip. TASearchPnl is its text box
// (a white, single-bordered panel holding an edit); TASearcher puts it
// between a "previous" and a "next" button and keeps the stepping state:
// FSIndex, the position of the current hit among those stepped through (-1
// none), and FSCount, the hits seen so far. Enter starts a new search, F3
// and F4 step forwards and backwards (as the buttons do); the viewer
// answers the events.
//
// Ownership: Qt parents. Threads: the user-interface thread. Failure: none.
#pragma once

#include <QLineEdit>
#include <functional>

#include "lib/controls/ABtn.h"
#include "platform/vcl/Forms.h"

enum TSSize { ss24, ss32, ss48, ss64 };

// A key handler that may swallow the key by setting it to 0.
using TKeyEvent = std::function<void(TObject* sender, int& key, Qt::KeyboardModifiers shift)>;

class TASearchPnl : public vcl::TPanel {
 public:
  explicit TASearchPnl(QWidget* parent = nullptr);
  ~TASearchPnl() override;

  const QString& Text() const { return FText; }
  // Sets the text without raising OnChange.
  void SetText(const QString& value);
  TSSize PanelSize() const { return FSSize; }
  void SetFSSize(TSSize value);
  QLineEdit* Edit() const { return FEdit; }

  TNotifyEvent OnChange;
  TKeyEvent OnKeyDown;

  void AdjSize(bool reset);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  QLineEdit* FEdit;
  QString FText;
  TSSize FSSize = ss24;
  int FSPMinLen = 16;
  bool FSizing = false, FSetting = false, FDestroying = false;
};

class TASearcher : public QWidget, public TObject {
 public:
  explicit TASearcher(QWidget* parent = nullptr);

  int SearchCount() const { return FSCount; }
  int SearchIndex() const { return FSIndex; }
  void SetSFail(bool value);
  QString SearchText() const { return FSPnl->Text(); }
  // Another text ends the search and takes the focus (no OnChange).
  void SetSText(const QString& value);
  TSSize SearchSize() const { return FSSize; }
  void SetFSSize(TSSize value);
  void ClearSearch();
  void RestartSearch();

  TASpeedBtn* NS;  // next
  TASpeedBtn* PS;  // previous
  TASearchPnl* FSPnl;

  TNotifyEvent OnChange, OnNewSearch, OnNextClick, OnPreviousClick;
  TKeyEvent OnKeyDown;

  // F3, F4 and Enter as described above; other keys go to OnKeyDown.
  void KeyDown(int& key, Qt::KeyboardModifiers shift);
  void NSClick();
  void PSClick();
  void AdjSize(bool reset);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void SPChange();
  TSSize FSSize = ss24;
  int FSIndex = -1;
  int FSCount = 0;
  int FSMinLen = 40;
  bool FSizing = false;
};

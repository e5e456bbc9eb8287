// The library's combo boxes over QComboBox: TACustomCombo (the common part),
// TACustomComboBox (styles, typing rules, owner drawing) and TACombo, with
// their item lists. Beyond an ordinary combo box they add AllowNew (when
// off, typing is limited to texts with which an item begins), a veto on
// selection changes (OnCanIndexChange: refused items are skipped in the
// direction the user moved) and bevels painted inside the control.
//
// OnChange fires only for the user's changes (typing, picking); setting
// ItemIndex or Text is silent. The list styles' type-ahead restarts after
// 500 ms on the combo's own clock (TickCount), not on Qt's global interval.
// Owner-drawn styles draw their rows through DrawItem / OnDrawItem and
// measure them through MeasureItem / OnMeasureItem.
//
// Ownership: Qt parents; the items object belongs to the combo. Threads: the
// user-interface thread. Failure: EListError "List index out of bounds (%d)"
// for an item's object at a bad index; EOutOfResources "Unable to insert a
// line" when an item cannot be added; handlers' exceptions reach the guard.
#pragma once

#include <QComboBox>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Object.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Graphics.h"

class QListView;

enum TAComboStyle { acsDropDown, acsSimple, acsDropDownList, acsOwnerDrawFixed, acsOwnerDrawVariable };
enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
enum TBevelKind { bkNone, bkTile, bkSoft, bkFlat };
enum TOwnerDrawStateFlag : unsigned { odSelected = 1, odDisabled = 4, odFocused = 16, odComboBoxEdit = 4096 };
using TOwnerDrawState = unsigned;

using TDrawItemEvent = std::function<void(TObject* sender, int index, const vcl::TRect& rect, TOwnerDrawState state)>;
using TMeasureItemEvent = std::function<void(TObject* sender, int index, int& height)>;
using TIndexChangingEvent = std::function<void(TObject* sender, int newIndex, bool& allow)>;

class TACustomCombo;

// The items, read from and written to the combo.
class TACustomComboBoxStrings {
 public:
  explicit TACustomComboBoxStrings(TACustomCombo& combo) : combo_(combo) {}
  virtual ~TACustomComboBoxStrings() = default;

  int Count() const;
  // Empty for an index out of range.
  QString Strings(int index) const;
  TObject* Objects(int index) const;  // EListError for a bad index
  void SetObject(int index, TObject* object);
  void Delete(int index);
  int IndexOf(const QString& s) const;  // exact, -1 when absent
  // Empties the list; the edit text stays.
  void Clear();
  void BeginUpdate();
  void EndUpdate();

 protected:
  TACustomCombo& combo_;
  int updating_ = 0;
};

class TAComboStrings : public TACustomComboBoxStrings {
 public:
  using TACustomComboBoxStrings::TACustomComboBoxStrings;
  // Returns the index of the new item (its sorted place with Sorted).
  int Add(const QString& s, TObject* object = nullptr);
  void Insert(int index, const QString& s, TObject* object = nullptr);
};

class TACustomCombo : public QComboBox, public TObject, public vcl::TLoadingState {
 public:
  explicit TACustomCombo(QWidget* parent = nullptr);
  ~TACustomCombo() override;

  TAComboStrings& Items() { return *items_; }
  int ItemIndex() const;
  // Selects silently (no OnChange); -1 selects none. While loading, the
  // index is held and applied in Loaded.
  void SetItemIndex(int value);
  QString Text() const;
  void SetText(const QString& value);  // silent
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int value);
  int DropDownCount() const { return maxVisibleItems(); }
  void SetDropDownCount(int value) { setMaxVisibleItems(value); }
  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int value);  // values below 1 are ignored
  bool DroppedDown() const { return dropped_; }
  void SetDroppedDown(bool value);
  int SelStart() const;
  int SelLength() const;
  QString SelText() const;
  vcl::TCanvas* Canvas() const { return canvas_; }  // only while drawing an item
  void SelectAll();
  void ClearSelection() { SetItemIndex(-1); }
  // The list control's item operations.
  int GetCount() const { return count(); }
  void AddItem(const QString& item, TObject* object) { items_->Add(item, object); }
  void DeleteSelected();
  void CopySelection(TACustomCombo& destination) const;

  TNotifyEvent OnChange, OnClick, OnSelect, OnDropDown, OnCloseUp;
  TIndexChangingEvent OnCanIndexChange;

  // Fired by the user's changes: Change clears the selection when the text
  // is empty, then OnChange; Select fires OnSelect, else Change.
  virtual void Change();
  virtual void Select();
  virtual void DropDown();
  virtual void CloseUp();

  void showPopup() override;
  void hidePopup() override;

 protected:
  void Loaded() override;
  // The list reported a selection change by the user.
  void UserSelected(int index);

  std::unique_ptr<TAComboStrings> items_;
  vcl::TCanvas* canvas_ = nullptr;
  int maxLength_ = 0;
  int itemHeight_ = 16;
  int oldIndex_ = -1;
  int loadingIndex_ = -1;
  bool dropped_ = false;
};

class TACustomComboBox : public TACustomCombo {
 public:
  explicit TACustomComboBox(QWidget* parent = nullptr);
  ~TACustomComboBox() override;

  TAComboStyle Style() const { return style_; }
  void SetStyle(TAComboStyle value);
  TEditCharCase CharCase() const { return charCase_; }
  void SetCharCase(TEditCharCase value);
  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  bool AllowNew = true;
  bool AutoComplete() const { return autoComplete_; }
  void SetAutoComplete(bool value);
  bool AutoDropDown = false;
  bool AutoCloseUp = false;
  vcl::TColor Color = vcl::clWindow;
  TBevelKind BevelKind = bkNone;
  vcl::TBevelCut BevelInner = vcl::bvRaised;
  vcl::TBevelCut BevelOuter = vcl::bvLowered;
  int BevelWidth = 1;

  TDrawItemEvent OnDrawItem;
  TMeasureItemEvent OnMeasureItem;
  // Milliseconds of the type-ahead clock; tests replace it.
  std::function<uint32_t()> TickCount;

  // Owner drawing of one row (selected rows in the highlight colours, a
  // focus rectangle; the default writes the text 2 pixels from the left).
  virtual void DrawItem(int index, const vcl::TRect& rect, TOwnerDrawState state);
  virtual void MeasureItem(int index, int& height);
  // The typing veto: whether the first item starting with `text` may be
  // selected. Nothing in the library sets a veto, so every text is allowed.
  virtual bool CanIndexChange(const QString& text);
  // Selects the first item starting with `text` (completing the edit text
  // in the edit styles); an empty text clears the selection.
  bool SelectItem(const QString& text);
  // The text typed so far in the list styles.
  const QString& Filter() const { return filter_; }

  // Draws row `index` into `painter` as the list would (for the owner-draw
  // route check and the tests).
  void PaintRow(QPainter& painter, int index, const QRect& rect, TOwnerDrawState state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  friend class TAComboStrings;
  QString Cased(const QString& s) const;
  int FindPrefix(const QString& text) const;
  bool EditKey(QKeyEvent* e);
  bool ListKey(QKeyEvent* e);
  void ApplyStyle();
  void Resort();

  TEditCharCase charCase_ = ecNormal;
  TAComboStyle style_ = acsDropDown;
  bool autoComplete_ = true;
  uint32_t lastTime_ = 0;
  QString filter_;
  bool sorted_ = false;
  QListView* simpleList_ = nullptr;  // the always-visible list of acsSimple
};

class TACombo : public TACustomComboBox {
 public:
  using TACustomComboBox::TACustomComboBox;
};

// The width at which `combo` shows each of its items whole in its font,
// with its frame, its arrow and, when editable, the edit's own margins;
// never less than `least`.
int ComboWidthForItems(const QComboBox* combo, int least = 0);

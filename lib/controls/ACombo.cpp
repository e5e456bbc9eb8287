/*
 * Puts combo boxes with VCL-style items, events and styles on top of QComboBox. A pick from the
 * popup or the simple list ends in UserSelected, while typed keys pass through eventFilter or
 * keyPressEvent to EditKey or ListKey and on to SelectItem. Both paths record the settled
 * selection in oldIndex_, from which the next pick is judged. Code that moves the index itself
 * blocks the combo's signals first, so Qt's notifications do not mix with the handlers called
 * here. Owner-drawn rows travel from a delegate to PaintRow, which lends canvas_ for one call.
 */
#include "lib/controls/ACombo.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QCompleter>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QFontMetrics>
#include <QStylePainter>
#include <algorithm>
#include <vector>

#include "lib/util/AVCLFix64.h"
#include "platform/rtl/Exceptions.h"
#include "platform/vcl/Application.h"

using vcl::TCanvas;
using vcl::TRect;

// ------------------------------------------------------------- the items

int TACustomComboBoxStrings::Count() const { return combo_.count(); }

QString TACustomComboBoxStrings::Strings(int index) const {
  return index >= 0 && index < combo_.count() ? combo_.itemText(index) : QString();
}

TObject* TACustomComboBoxStrings::Objects(int index) const {
  if (index < 0 || index >= combo_.count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  // The pointer is stored as an integer under Qt::UserRole; an item without data converts to 0 and
  // so gives a null pointer.
  return reinterpret_cast<TObject*>(combo_.itemData(index, Qt::UserRole).value<quintptr>());
}

void TACustomComboBoxStrings::SetObject(int index, TObject* object) {
  if (index < 0 || index >= combo_.count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  // Must be the role that insertItem uses for its user data, because Objects reads both through
  // it.
  combo_.setItemData(index, QVariant::fromValue(reinterpret_cast<quintptr>(object)), Qt::UserRole);
}

// A bad index is ignored here, unlike in Objects and SetObject. The object attached to the item is
// not deleted.
void TACustomComboBoxStrings::Delete(int index) {
  if (index < 0 || index >= combo_.count()) return;
  const QSignalBlocker block(&combo_);
  combo_.removeItem(index);
}

int TACustomComboBoxStrings::IndexOf(const QString& s) const {
  for (int i = 0; i < combo_.count(); ++i)
    if (combo_.itemText(i) == s) return i;
  return -1;
}

void TACustomComboBoxStrings::Clear() {
  // Read before clear(), which would empty the edit text along with the list.
  const QString text = combo_.Text();
  const QSignalBlocker block(&combo_);
  combo_.clear();
  if (combo_.isEditable()) combo_.setEditText(text);
}

// Calls nest: the outermost BeginUpdate stops painting, and the matching EndUpdate restores it.
void TACustomComboBoxStrings::BeginUpdate() {
  if (updating_++ == 0) combo_.setUpdatesEnabled(false);
}

void TACustomComboBoxStrings::EndUpdate() {
  // The test for a positive count lets a surplus EndUpdate pass without driving the counter below
  // zero.
  if (updating_ > 0 && --updating_ == 0) {
    combo_.setUpdatesEnabled(true);
    combo_.update();
  }
}

// Casing and sorting belong to TACustomComboBox, hence the cast; a plain TACustomCombo appends the
// text unchanged.
int TAComboStrings::Add(const QString& s, TObject* object) {
  int index = combo_.count();
  auto* box = dynamic_cast<TACustomComboBox*>(&combo_);
  const QString text = box ? box->Cased(s) : s;
  if (box && box->Sorted()) {
    index = 0;
    // Stops at the first greater item, so equal texts go after those already there: adding "b" to
    // a, B, c gives index 2. The search relies on the items already being in order.
    while (index < combo_.count() && QString::compare(combo_.itemText(index), text, Qt::CaseInsensitive) <= 0)
      ++index;
  }
  Insert(index, text, object);
  return index;
}

// Takes the position and text as given, without casing or sorting. Qt clamps an index outside the
// list to its start or end instead of refusing it.
void TAComboStrings::Insert(int index, const QString& s, TObject* object) {
  const int before = combo_.count();
  const QString text = combo_.isEditable() ? combo_.lineEdit()->text() : QString();
  {
    const QSignalBlocker block(&combo_);
    combo_.insertItem(index, s, QVariant::fromValue(reinterpret_cast<quintptr>(object)));
    // An editable combo shows its first item when it had none; the edit
    // text is the user's and stays.
    if (combo_.isEditable() && before == 0) {
      combo_.setCurrentIndex(-1);
      combo_.setEditText(text);
    }
  }
  // insertItem reports no result, so the count is what reveals an item refused or dropped because
  // of the combo's maximum count.
  if (combo_.count() != before + 1) throw EOutOfResources("Unable to insert a line");
}

// --------------------------------------------------------- TACustomCombo

TACustomCombo::TACustomCombo(QWidget* parent) : QComboBox(parent), items_(std::make_unique<TAComboStrings>(*this)) {
  resize(145, 25);
  setFocusPolicy(Qt::StrongFocus);
  setMaxVisibleItems(8);
  // Without this, Enter in an editable combo would add the typed text to the list.
  setInsertPolicy(QComboBox::NoInsert);
  // Qt emits activated for the user's choice, even of the item already current, and not for
  // setCurrentIndex, so the setters never arrive here.
  connect(this, &QComboBox::activated, this, [this](int index) { vcl::Guard([&] { UserSelected(index); }); });
}

TACustomCombo::~TACustomCombo() = default;

int TACustomCombo::ItemIndex() const { return currentIndex(); }

void TACustomCombo::SetItemIndex(int value) {
  if (Loading()) {
    loadingIndex_ = value;
    return;
  }
  const QSignalBlocker block(this);
  // An index past the end selects nothing: with 3 items, 5 becomes -1.
  setCurrentIndex(value < count() ? value : -1);
  oldIndex_ = currentIndex();
}

// The held index takes effect only if Loading() is already false here; otherwise SetItemIndex
// would just hold it again.
void TACustomCombo::Loaded() { SetItemIndex(loadingIndex_); }

QString TACustomCombo::Text() const { return isEditable() ? lineEdit()->text() : currentText(); }

void TACustomCombo::SetText(const QString& value) {
  const QSignalBlocker block(this);
  if (isEditable()) {
    const int i = items_->IndexOf(value);
    // When no item matches, the index stays where it was and just the text changes; the list
    // styles below drop the selection instead.
    if (i >= 0) setCurrentIndex(i);
    // Comes after setCurrentIndex, which writes the item's text into the edit.
    lineEdit()->setText(value);
  } else {
    setCurrentIndex(items_->IndexOf(value));
  }
}

void TACustomCombo::SetMaxLength(int value) {
  maxLength_ = std::max(0, value);
  // Zero means no limit, expressed as QLineEdit's default of 32767. The value is kept in
  // maxLength_ so that ApplyStyle can pass it to a newly created edit.
  if (isEditable()) lineEdit()->setMaxLength(maxLength_ > 0 ? maxLength_ : 32767);
}

void TACustomCombo::SetItemHeight(int value) {
  if (value <= 0) return;
  itemHeight_ = value;
  // The view has laid out its rows with the old height and must ask for the sizes again.
  view()->doItemsLayout();
}

void TACustomCombo::SetDroppedDown(bool value) {
  if (value)
    showPopup();
  else
    hidePopup();
  update();
}

int TACustomCombo::SelStart() const {
  if (!isEditable()) return 0;
  // selectionStart() is -1 without a selection, so the cursor position stands in for it.
  return lineEdit()->hasSelectedText() ? lineEdit()->selectionStart() : lineEdit()->cursorPosition();
}

int TACustomCombo::SelLength() const { return isEditable() ? static_cast<int>(lineEdit()->selectedText().size()) : 0; }

QString TACustomCombo::SelText() const { return isEditable() ? lineEdit()->selectedText() : QString(); }

void TACustomCombo::SelectAll() {
  if (isEditable()) lineEdit()->selectAll();
}

void TACustomCombo::DeleteSelected() {
  if (currentIndex() < 0) return;
  items_->Delete(currentIndex());
  // Removing the current item makes Qt choose another index, so it is read back instead of
  // assumed.
  oldIndex_ = currentIndex();
}

// The destination receives the same object pointer, not a copy, and applies its own casing and
// sorting in Add.
void TACustomCombo::CopySelection(TACustomCombo& destination) const {
  if (currentIndex() >= 0) destination.AddItem(itemText(currentIndex()), items_->Objects(currentIndex()));
}

void TACustomCombo::Change() {
  // Erasing the edit text leaves Qt's index on the old item, so the two are brought together
  // before OnChange looks at them.
  if (Text().isEmpty() && currentIndex() != -1) {
    const QSignalBlocker block(this);
    setCurrentIndex(-1);
    oldIndex_ = -1;
  }
  if (OnChange) OnChange(this);
}

void TACustomCombo::Select() {
  if (OnSelect)
    OnSelect(this);
  else
    Change();
}

void TACustomCombo::DropDown() {
  if (OnDropDown) OnDropDown(this);
}

void TACustomCombo::CloseUp() {
  if (OnCloseUp) OnCloseUp(this);
}

void TACustomCombo::showPopup() {
  if (dropped_) return;
  // Runs before the list opens, so that items a handler adds are already in it when it appears.
  DropDown();
  dropped_ = true;
  QComboBox::showPopup();
}

void TACustomCombo::hidePopup() {
  QComboBox::hidePopup();
  // hidePopup can be called with the list closed; the flag limits CloseUp to once per opening. It
  // is cleared before CloseUp, so a handler that calls hidePopup does not fire the event again.
  if (!dropped_) return;
  dropped_ = false;
  CloseUp();
}

// Settles a pick against OnCanIndexChange. With old index 1, a pick of 2 that is refused goes on
// to 3; if everything from 2 to the end is refused, 1 is restored. Picking the old item again asks
// for no permission but still fires OnClick and Select.
void TACustomCombo::UserSelected(int index) {
  // Qt has already moved currentIndex() by now, so the starting point has to come from oldIndex_.
  const int old = oldIndex_;
  int selection = old;
  auto allowed = [&](int i) {
    bool allow = true;
    if (OnCanIndexChange) OnCanIndexChange(this, i, allow);
    return allow;
  };
  // Refused items are skipped in the direction of the move; a move onto
  // refused items only (or no move) returns to the old selection.
  if (index > old) {
    for (int i = index; i < count(); ++i)
      if (allowed(i)) {
        selection = i;
        break;
      }
  } else if (index < old) {
    for (int i = index; i >= 0; --i)
      if (allowed(i)) {
        selection = i;
        break;
      }
  }
  {
    const QSignalBlocker block(this);
    setCurrentIndex(selection);
    if (isEditable()) lineEdit()->setText(selection >= 0 ? itemText(selection) : QString());
  }
  if (OnClick) OnClick(this);
  Select();
  oldIndex_ = selection;
}

// ------------------------------------------------------ TACustomComboBox

namespace {

// Milliseconds since the first call. The 32-bit value wraps after about 49.7 days, which ListKey's
// unsigned subtraction tolerates.
uint32_t SteadyTicks() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return static_cast<uint32_t>(clock.elapsed());
}

// Translates Qt's row painting and measuring into calls on the combo. The combo is its parent, so
// the raw pointer stays valid for as long as the delegate is used.
class OwnerDrawDelegate : public QAbstractItemDelegate {
 public:
  explicit OwnerDrawDelegate(TACustomComboBox* combo) : QAbstractItemDelegate(combo), combo_(combo) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    TOwnerDrawState state = 0;
    if (option.state & QStyle::State_Selected) state |= odSelected;
    if (option.state & QStyle::State_HasFocus) state |= odFocused;
    if (!(option.state & QStyle::State_Enabled)) state |= odDisabled;
    // Handlers may throw, and an exception must not unwind through Qt's painting code.
    vcl::Guard([&] { combo_->PaintRow(*painter, index.row(), option.rect, state); });
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    int height = combo_->ItemHeight();
    vcl::Guard([&] { combo_->MeasureItem(index.row(), height); });
    return QSize(option.rect.width(), height);
  }

 private:
  TACustomComboBox* combo_;
};

// Two owner-drawn combos under one parent: a request for the first must
// reach the first.
util::RouteResult ProbeRoute(util::OwnerDrawRequest request, QWidget& parent) {
  using util::OwnerDrawRequest;
  using util::RouteResult;
  // These two requests have no counterpart among the combo's events, so there is nothing to probe.
  if (request == OwnerDrawRequest::DeleteItem || request == OwnerDrawRequest::CompareItem)
    return RouteResult::NotUsed;
  int hits[2] = {0, 0};
  std::unique_ptr<TACustomComboBox> combos[2];
  for (int i = 0; i < 2; ++i) {
    combos[i] = std::make_unique<TACustomComboBox>(&parent);
    // The variable style is needed because OnMeasureItem is not consulted in the fixed one.
    combos[i]->SetStyle(acsOwnerDrawVariable);
    combos[i]->Items().Add(QStringLiteral("item"));
    combos[i]->OnDrawItem = [&hits, i](TObject*, int, const TRect&, TOwnerDrawState) { ++hits[i]; };
    combos[i]->OnMeasureItem = [&hits, i](TObject*, int, int&) { ++hits[i]; };
  }
  // Asks the first combo's delegate directly, so no popup has to be shown.
  QAbstractItemView* view = combos[0]->view();
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 100, 16);
  const QModelIndex index = combos[0]->model()->index(0, 0);
  if (request == OwnerDrawRequest::DrawItem) {
    QImage img(100, 16, QImage::Format_RGB32);
    QPainter painter(&img);
    view->itemDelegate()->paint(&painter, option, index);
  } else {
    view->itemDelegate()->sizeHint(option, index);
  }
  // Checked first, so a request that reached both combos still counts as misdirected.
  if (hits[1] > 0) return RouteResult::Sibling;
  return hits[0] > 0 ? RouteResult::Target : RouteResult::Lost;
}

// The value itself is unimportant: its initializer performs the registration during static
// initialization.
const bool kRouteRegistered = [] {
  util::RegisterOwnerDrawRoute("TACustomComboBox", &ProbeRoute);
  return true;
}();

}  // namespace

TACustomComboBox::TACustomComboBox(QWidget* parent) : TACustomCombo(parent), TickCount(&SteadyTicks) {
  (void)kRouteRegistered;
  // With the popup open, keys go to the view and not to the combo; the filter lets type-ahead work
  // there too.
  view()->installEventFilter(this);
  // SetStyle ignores an unchanged value, so the default style has to be applied here; a fresh
  // QComboBox is not editable, while acsDropDown is.
  ApplyStyle();
}

TACustomComboBox::~TACustomComboBox() = default;

QString TACustomComboBox::Cased(const QString& s) const {
  switch (charCase_) {
    case ecUpperCase: return s.toUpper();
    case ecLowerCase: return s.toLower();
    case ecNormal: break;
  }
  return s;
}

void TACustomComboBox::SetStyle(TAComboStyle value) {
  if (value == style_) return;
  style_ = value;
  ApplyStyle();
}

// Brings the widget in line with style_. Text and index are saved first because setEditable
// creates or destroys the line edit that holds the text.
void TACustomComboBox::ApplyStyle() {
  const QString text = Text();
  const int index = currentIndex();
  const bool editable = style_ == acsDropDown || style_ == acsSimple;
  {
    const QSignalBlocker block(this);
    if (isEditable() != editable) setEditable(editable);
  }
  if (style_ == acsOwnerDrawFixed || style_ == acsOwnerDrawVariable) {
    if (!dynamic_cast<OwnerDrawDelegate*>(itemDelegate())) setItemDelegate(new OwnerDrawDelegate(this));
  }
  if (editable) {
    QLineEdit* edit = lineEdit();
    // The edit survives a switch between acsDropDown and acsSimple, so the mark prevents a second
    // connection that would call Change twice for one keystroke.
    if (!edit->property("kv58Hooked").toBool()) {
      edit->setProperty("kv58Hooked", true);
      edit->installEventFilter(this);
      // textEdited is emitted for the user's edits and not for setText, so the recasing below does
      // not re-enter this handler.
      connect(edit, &QLineEdit::textEdited, this, [this, edit](const QString& typed) {
        vcl::Guard([&] {
          if (charCase_ != ecNormal && Cased(typed) != typed) {
            // setText moves the cursor to the end, which would disturb typing in the middle of the
            // text.
            const int cursor = edit->cursorPosition();
            edit->setText(Cased(typed));
            edit->setCursorPosition(cursor);
          }
          // IndexOf compares exactly, case included, whereas SelectItem closes the list on a match
          // that ignores case.
          if (AutoCloseUp && items_->IndexOf(edit->text()) >= 0) hidePopup();
          Change();
        });
      });
    }
    SetMaxLength(maxLength_);
    SetAutoComplete(autoComplete_);
    const QSignalBlocker block(this);
    setCurrentIndex(index);
    // Restored after the index is set, since the user's text may differ from the current item's.
    edit->setText(text);
  } else {
    const QSignalBlocker block(this);
    setCurrentIndex(index);
  }
  if (style_ == acsSimple && !simpleList_) {
    simpleList_ = new QListView(this);
    // Sharing the combo's model makes added and removed items show up in this list without
    // copying.
    simpleList_->setModel(model());
    // Keeps the keyboard in the edit when the list is clicked.
    simpleList_->setFocusPolicy(Qt::NoFocus);
    connect(simpleList_, &QListView::clicked, this,
            [this](const QModelIndex& i) { vcl::Guard([&] { UserSelected(i.row()); }); });
    connect(this, &QComboBox::currentIndexChanged, simpleList_,
            [this](int i) { simpleList_->setCurrentIndex(model()->index(i, modelColumn())); });
    setMaximumHeight(QWIDGETSIZE_MAX);
    resize(width(), std::max(height(), 100));
  }
  if (simpleList_) simpleList_->setVisible(style_ == acsSimple);
  // Nothing may have changed size, so the layout is requested by hand; the null event makes
  // resizeEvent skip the base class.
  resizeEvent(nullptr);
  update();
}

void TACustomComboBox::SetCharCase(TEditCharCase value) {
  if (value == charCase_) return;
  charCase_ = value;
  // Going back to ecNormal does not recover the earlier spelling: "abc" turned into "ABC" stays
  // "ABC".
  if (value == ecNormal) return;
  const QSignalBlocker block(this);
  for (int i = 0; i < count(); ++i) setItemText(i, Cased(itemText(i)));
  if (isEditable()) lineEdit()->setText(Cased(lineEdit()->text()));
}

void TACustomComboBox::SetSorted(bool value) {
  if (value == sorted_) return;
  sorted_ = value;
  if (value) Resort();
}

// Rebuilds the list in order, carrying each item's data along. For C (selected), a, B the result
// is a, B, C with index 2 selected.
void TACustomComboBox::Resort() {
  struct Entry {
    QString text;
    QVariant data;
    bool selected;
  };
  std::vector<Entry> entries;
  for (int i = 0; i < count(); ++i) entries.push_back({itemText(i), itemData(i), i == currentIndex()});
  // The stable sort keeps items that differ only in case in their previous order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return QString::compare(a.text, b.text, Qt::CaseInsensitive) < 0;
  });
  const QString text = Text();
  const QSignalBlocker block(this);
  clear();
  int selected = -1;
  for (const Entry& e : entries) {
    // The count before adding is the index this item is about to receive.
    if (e.selected) selected = count();
    addItem(e.text, e.data);
  }
  // The selected item stays selected where sorting moved it.
  setCurrentIndex(selected);
  oldIndex_ = selected;
  if (isEditable()) lineEdit()->setText(text);
}

void TACustomComboBox::SetAutoComplete(bool value) {
  autoComplete_ = value;
  // The setting is remembered without an edit; ApplyStyle calls this again once one exists.
  if (!isEditable()) return;
  if (!value) {
    setCompleter(nullptr);
  } else if (!completer()) {
    auto* c = new QCompleter(model(), this);
    c->setCaseSensitivity(Qt::CaseInsensitive);
    c->setCompletionMode(QCompleter::InlineCompletion);
    setCompleter(c);
  }
}

// Returns the first match in list order, ignoring case. An empty text would match item 0, which is
// why SelectItem deals with it beforehand.
int TACustomComboBox::FindPrefix(const QString& text) const {
  for (int i = 0; i < count(); ++i)
    if (itemText(i).startsWith(text, Qt::CaseInsensitive)) return i;
  return -1;
}

bool TACustomComboBox::CanIndexChange(const QString&) { return true; }

bool TACustomComboBox::SelectItem(const QString& text) {
  if (text.isEmpty()) {
    {
      const QSignalBlocker block(this);
      setCurrentIndex(-1);
      if (isEditable()) lineEdit()->clear();
    }
    oldIndex_ = -1;
    Change();
    // False means that no item was selected, even though the selection has been cleared.
    return false;
  }
  const int index = CanIndexChange(text) ? FindPrefix(text) : -1;
  if (index < 0) return false;
  if (AutoCloseUp && QString::compare(itemText(index), text, Qt::CaseInsensitive) == 0) hidePopup();
  const int before = currentIndex();
  {
    const QSignalBlocker block(this);
    setCurrentIndex(index);
    if (isEditable()) {
      const QString item = itemText(index);
      // Keeps the typed letters and borrows the rest from the item: "ap" with the item "Apple"
      // shows "apple".
      lineEdit()->setText(text + item.mid(text.size()));
      // Selects backwards from the end, leaving the cursor after the typed part. For "ap" that is
      // start 5 and length -3, so the next key replaces "ple".
      lineEdit()->setSelection(static_cast<int>(item.size()), -static_cast<int>(item.size() - text.size()));
    } else {
      filter_ = text;
    }
  }
  oldIndex_ = index;
  // Further letters that stay on the same item raise no events.
  if (before != index) {
    if (OnClick) OnClick(this);
    Select();
  }
  return true;
}

// Restricts typing to the items' prefixes when AllowNew is off. True means the key is used up;
// false leaves it to the line edit.
bool TACustomComboBox::EditKey(QKeyEvent* e) {
  if (AllowNew || !autoComplete_) return false;
  QLineEdit* edit = lineEdit();
  if (e->key() == Qt::Key_Escape) return false;
  if (e->key() == Qt::Key_Backspace) {
    QString candidate;
    if (edit->hasSelectedText()) {
      // The completion is selected, so deleting just that would bring it straight back. One typed
      // letter goes too: "apple" with "ple" selected gives "a", which is then completed afresh.
      candidate = edit->text().left(std::max(0, static_cast<int>(edit->selectionStart()) - 1));
      edit->del();
    } else if (!edit->text().isEmpty()) {
      candidate = edit->text();
    }
    if (!candidate.isEmpty())
      SelectItem(candidate);
    else
      edit->clear();
    return true;
  }
  const QString key = e->text();
  // Arrows, Enter and Ctrl or Alt shortcuts carry no text to match and keep their usual effect.
  if (key.isEmpty() || !key.at(0).isPrint() || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
    return false;
  const QString filter = edit->text();
  const QString candidate =
      Cased(edit->hasSelectedText() ? filter.left(edit->selectionStart()) + key : filter + key);
  if (FindPrefix(candidate) < 0) return true;  // the text cannot leave the items' prefixes
  // Opened before SelectItem, which may close the list again when AutoCloseUp is set and the text
  // is complete.
  if (AutoDropDown && !dropped_) showPopup();
  SelectItem(candidate);
  return true;
}

// Type-ahead for the list styles: collects keys in filter_ and selects by that prefix.
bool TACustomComboBox::ListKey(QKeyEvent* e) {
  if (e->key() == Qt::Key_Backspace) {
    filter_.chop(1);
    // Deleting the last letter leaves the selection where it is.
    if (!filter_.isEmpty()) SelectItem(filter_);
    return true;
  }
  const QString key = e->text();
  if (key.isEmpty() || !key.at(0).isPrint() || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
    return false;
  const uint32_t now = TickCount();
  // Unsigned subtraction survives the clock's wrap: from 4294967200 to 100 is 196 ms, so the word
  // goes on. A gap of exactly 500 starts a new one.
  if (static_cast<uint32_t>(now - lastTime_) >= 500) filter_.clear();
  // Backspace does not update this time, so the pause is measured between printable keys.
  lastTime_ = now;
  filter_ += key;
  if (AutoDropDown && !dropped_) showPopup();
  SelectItem(filter_);
  // The open list highlights its own current row, which has to be moved along with the combo's
  // index.
  if (dropped_) view()->setCurrentIndex(model()->index(currentIndex(), modelColumn()));
  return true;
}

bool TACustomComboBox::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    bool handled = false;
    if (isEditable() && watched == lineEdit())
      vcl::Guard([&] { handled = EditKey(key); });
    else if (!isEditable() && watched == view())
      vcl::Guard([&] { handled = ListKey(key); });
    if (handled) return true;
  }
  return TACustomCombo::eventFilter(watched, event);
}

void TACustomComboBox::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Tab && AutoDropDown && dropped_) hidePopup();
  // Space counts as printable, so it joins the type-ahead and does not open the list as in a plain
  // QComboBox.
  if (!isEditable() && ListKey(e)) return;
  TACustomCombo::keyPressEvent(e);
}

void TACustomComboBox::MeasureItem(int index, int& height) {
  height = itemHeight_;
  // The handler receives the default height and may change it; acsOwnerDrawFixed keeps all rows at
  // itemHeight_.
  if (style_ == acsOwnerDrawVariable && OnMeasureItem) OnMeasureItem(this, index, height);
}

void TACustomComboBox::DrawItem(int index, const TRect& rect, TOwnerDrawState state) {
  // canvas_ is null outside PaintRow, so this method may run only from there.
  TCanvas& c = *canvas_;
  const bool selected = state & odSelected;
  c.Brush.Color = selected ? vcl::clHighlight : Color;
  c.FillRect(rect);
  c.Font = font();
  c.FontColor = selected ? vcl::clHighlightText : vcl::clWindowText;
  c.DrawText(itemText(index), {rect.Left + 2, rect.Top, rect.Right, rect.Bottom},
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
  if (state & odFocused) c.DrawFocusRect(rect);
}

void TACustomComboBox::PaintRow(QPainter& painter, int index, const QRect& rect, TOwnerDrawState state) {
  TCanvas canvas(painter);
  canvas_ = &canvas;
  // Clears canvas_ even when a handler throws; otherwise Canvas() would point to a destroyed
  // local.
  struct Reset {
    vcl::TCanvas*& c;
    ~Reset() { c = nullptr; }
  } reset{canvas_};
  const TRect r = vcl::FromQRect(rect);
  if (OnDrawItem)
    OnDrawItem(this, index, r, state);
  else
    DrawItem(index, r, state);
}

void TACustomComboBox::resizeEvent(QResizeEvent* e) {
  if (e) TACustomCombo::resizeEvent(e);
  if (style_ != acsSimple || !simpleList_) return;
  // The control's height includes the list, so the height of the edit part comes from the size
  // hint. At 145 by 100 with a hint of 25, the edit is 139 by 19 and the list 145 by 75.
  const int editHeight = QComboBox::sizeHint().height();
  if (isEditable()) lineEdit()->setGeometry(3, 3, width() - 6, editHeight - 6);
  simpleList_->setGeometry(0, editHeight, width(), std::max(0, height() - editHeight));
}

void TACustomComboBox::paintEvent(QPaintEvent* e) {
  if (style_ == acsSimple) {
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // Confines the frame to the edit part; the arrow is left out because the list is permanently
    // visible.
    opt.rect.setHeight(QComboBox::sizeHint().height());
    opt.subControls &= ~QStyle::SC_ComboBoxArrow;
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
  } else {
    TACustomCombo::paintEvent(e);
  }
  if (BevelKind == bkNone) return;
  // Bevels inside the client area, so the control keeps its bounds.
  QPainter painter(this);
  TCanvas c(painter);
  TRect r{0, 0, width(), height()};
  c.Brush.Color = Color;
  // These rings in the control's own colour cover the native frame before the bevels are drawn.
  c.FrameRect(r);
  c.FrameRect(r.Inflate(-1, -1));
  // The total bevel width: two cuts of width 1 give 2. With neither cut a third ring is painted
  // instead.
  const int edge = (BevelInner != vcl::bvNone ? BevelWidth : 0) + (BevelOuter != vcl::bvNone ? BevelWidth : 0);
  if (edge == 0) c.FrameRect(r.Inflate(-2, -2));
  auto cut = [&](vcl::TBevelCut kind) {
    // bvSpace draws nothing, although it counted toward edge above.
    if (kind == vcl::bvNone || kind == vcl::bvSpace) return;
    const bool raised = kind == vcl::bvRaised;
    if (BevelKind == bkFlat)
      vcl::Frame3D(c, r, vcl::clBtnShadow, vcl::clBtnShadow, BevelWidth);
    else
      vcl::Frame3D(c, r, raised ? vcl::clBtnHighlight : vcl::clBtnShadow,
                   raised ? vcl::clBtnShadow : vcl::clBtnHighlight, BevelWidth);
  };
  cut(BevelOuter);
  cut(BevelInner);
  if (style_ == acsSimple) return;
  // The button is painted anew on top of the frames and bevels, one pixel wider than a scroll bar.
  const int arrow = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 1;
  const TRect button{r.Right - arrow, r.Top, r.Right, r.Bottom};
  c.Brush.Color = vcl::clBtnFace;
  c.FillRect(button);
  QStyleOption opt;
  opt.initFrom(this);
  opt.rect = vcl::ToQRect(button);
  style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &opt, &painter, this);
}

// Measures the widest text and lets the style add frame and arrow. An editable combo whose widest
// item takes 80 pixels asks the style for a content width of 85; an empty one starts from 0.
int ComboWidthForItems(const QComboBox* combo, int least) {
  const QFontMetrics m(combo->font());
  int text = 0;
  for (int i = 0; i < combo->count(); ++i) text = std::max(text, m.horizontalAdvance(combo->itemText(i)));
  // A line edit keeps 2 pixels on each side of its text and one for the
  // cursor.
  if (combo->isEditable()) text += 5;
  // Filled in by hand because QComboBox::initStyleOption is protected and cannot be called from a
  // free function.
  QStyleOptionComboBox opt;
  opt.initFrom(combo);
  opt.editable = combo->isEditable();
  opt.frame = combo->hasFrame();
  const QSize size = combo->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, QSize(text, m.height()), combo);
  return std::max(least, size.width());
}

#include "platform/rtl/Component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace {

std::vector<std::string> g_log;

// Records the notifications it receives and, when linked, forgets the peer
// that goes away (the usual reason for FreeNotification).
class Probe : public TComponent {
 public:
  Probe(TComponent* owner, const std::string& name) : TComponent(owner) { SetName(name); }
  ~Probe() override { g_log.push_back("destroy " + Name()); }

  TComponent* peer = nullptr;
  int loadedCalls = 0;
  bool loadingSeenInLoaded = false;

  using TComponent::SetDesigning;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    g_log.push_back(Name() + (operation == opInsert ? " insert" : " remove"));
    if (operation == opRemove && component == peer) peer = nullptr;
  }
  void Loaded() override {
    loadingSeenInLoaded = HasState(csLoading);
    TComponent::Loaded();
    ++loadedCalls;
  }
};

TEST(Component, OwnerFreesWhatItOwnsLastFirst) {
  g_log.clear();
  {
    Probe form(nullptr, "Form");
    auto* a = new Probe(&form, "A");
    new Probe(&form, "B");
    new Probe(a, "A1");
    EXPECT_EQ(form.ComponentCount(), 2);
    EXPECT_EQ(form.Components(1)->Name(), "B");
    EXPECT_EQ(form.FindComponent("b"), form.Components(1));
    EXPECT_EQ(form.FindComponent("A1"), nullptr);  // only directly owned ones
    EXPECT_EQ(a->ComponentIndex(), 0);
    EXPECT_THROW(form.Components(2), EListError);
    g_log.clear();
  }
  // B goes first (A and, through A, A1 hear of it), then A, which takes its
  // child A1 with it.
  EXPECT_EQ(g_log, (std::vector<std::string>{"destroy Form", "A1 remove", "A remove", "destroy B",
                                             "destroy A", "destroy A1"}));
}

TEST(Component, ChildDestroyedFirstLeavesItsOwner) {
  g_log.clear();
  Probe form(nullptr, "Form");
  auto* a = new Probe(&form, "A");
  auto* b = new Probe(&form, "B");
  EXPECT_EQ(g_log, (std::vector<std::string>{"Form insert", "A insert", "Form insert"}));
  g_log.clear();
  delete a;
  EXPECT_EQ(form.ComponentCount(), 1);
  EXPECT_EQ(form.Components(0), b);
  // The owner hears of it, and passes it on to the other components it owns.
  EXPECT_EQ(g_log, (std::vector<std::string>{"destroy A", "B remove", "Form remove"}));
}

TEST(Component, FreeNotificationLinksBothWays) {
  g_log.clear();
  auto source = std::make_unique<Probe>(nullptr, "Source");
  auto link = std::make_unique<Probe>(nullptr, "Link");
  link->peer = source.get();
  link->FreeNotification(source.get());
  source.reset();
  EXPECT_EQ(link->peer, nullptr);

  auto other = std::make_unique<Probe>(nullptr, "Other");
  other->peer = link.get();
  link->FreeNotification(other.get());
  link->RemoveFreeNotification(other.get());
  link.reset();
  EXPECT_NE(other->peer, nullptr);  // unlinked: not told
}

TEST(Component, NamesAreIdentifiersUniqueInTheOwner) {
  Probe form(nullptr, "Form");
  auto* a = new Probe(&form, "Edit1");
  // The half-made component leaves the owner again as its construction fails.
  EXPECT_THROW(new Probe(&form, "edit1"), EComponentError);
  EXPECT_EQ(form.ComponentCount(), 1);
  EXPECT_THROW(a->SetName("1abc"), EComponentError);
  EXPECT_THROW(a->SetName("a b"), EComponentError);
  a->SetName("Edit_2");
  a->SetName("");
  EXPECT_EQ(form.FindComponent(""), nullptr);
}

TEST(Component, LoadingStateAndOwnershipMoves) {
  Probe form(nullptr, "Form");
  auto* a = new Probe(&form, "A");
  form.BeginLoading();
  EXPECT_TRUE(a->HasState(csLoading));
  form.EndLoading();
  EXPECT_EQ(a->loadedCalls, 1);
  EXPECT_TRUE(a->loadingSeenInLoaded);
  EXPECT_FALSE(form.HasState(csLoading));
  form.SetDesigning(true);
  EXPECT_TRUE(a->HasState(csDesigning));

  Probe other(nullptr, "Other");
  other.InsertComponent(a);
  EXPECT_EQ(a->Owner(), &other);
  EXPECT_EQ(form.ComponentCount(), 0);
  other.RemoveComponent(a);
  EXPECT_EQ(a->Owner(), nullptr);
  delete a;  // no owner now: ours to delete
}

}  // namespace

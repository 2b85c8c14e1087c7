/*
 * Exercises how TComponent owns, frees, names and notifies other components. Probes append every
 * notification they receive to a log that a test shares among them, and the tests count entries by
 * receiver, subject and operation. Probes can also record their own deaths in order. Destructors
 * still write to the log and the death list, so both are declared ahead of any smart pointer that
 * holds a component.
 */
#include "platform/component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Heard {
  const TComponent* receiver;
  const TComponent* subject;
  TOperation op;
  // Read while the subject still exists, because the pointer may dangle by the time a test looks
  // at the log.
  bool subject_destroying;
};

// Logs what it hears (by address only, so the log outlives the components) and when it dies.
class Probe : public TComponent {
 public:
  Probe(TComponent* owner, std::vector<Heard>* log, std::string id = {},
        std::vector<std::string>* deaths = nullptr)
      : TComponent(owner), log_(log), id_(std::move(id)), deaths_(deaths) {}
  ~Probe() override {
    if (deaths_ != nullptr) deaths_->push_back(id_);
  }

  // Frees victim the first time it hears of trigger's removal.
  void KillOn(const TComponent* trigger, TComponent* victim) {
    // Nothing is freed here, and the victim still belongs to its owner until Notification sees the
    // trigger removed.
    trigger_ = trigger;
    victim_ = victim;
  }

 protected:
  void Notification(TComponent* c, TOperation op) override {
    // Logged before any kill, so the notices that the kill itself causes come later in the log.
    log_->push_back({this, c, op, c != nullptr && c->Destroying()});
    if (op == opRemove && c == trigger_ && victim_ != nullptr) {
      TComponent* v = victim_;
      // Cleared before the delete, since freeing the victim sends notices that can re-enter this
      // method. The victim is deleted at most once.
      victim_ = nullptr;
      delete v;
    }
    TComponent::Notification(c, op);
  }

 private:
  std::vector<Heard>* log_;
  std::string id_;
  std::vector<std::string>* deaths_;
  const TComponent* trigger_ = nullptr;
  TComponent* victim_ = nullptr;
};

// Tests compare the result with 1 rather than with "at least 1", so a repeated notice fails as
// surely as a missing one.
int Count(const std::vector<Heard>& log, const TComponent* receiver, const TComponent* subject,
          TOperation op) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const Heard& h) {
    return h.receiver == receiver && h.subject == subject && h.op == op;
  }));
}

TEST(Component, OwnerFreesItsComponentsNewestFirst) {
  std::vector<Heard> log;
  std::vector<std::string> deaths;
  auto* owner = new TComponent(nullptr);
  auto* a = new Probe(owner, &log, "a", &deaths);
  auto* b = new Probe(owner, &log, "b", &deaths);
  // Owned by b, so owner counts three components, not four, and this one dies inside b's
  // destruction, before a.
  new Probe(b, &log, "b.child", &deaths);
  auto* c = new Probe(owner, &log, "c", &deaths);

  ASSERT_EQ(owner->ComponentCount(), 3);
  EXPECT_EQ(owner->Components(0), a);
  EXPECT_EQ(c->Owner(), owner);

  delete owner;
  // A probe logs as its destructor starts, before its base frees what it owns.
  EXPECT_EQ(deaths, (std::vector<std::string>{"c", "b", "b.child", "a"}));
}

TEST(Component, FreedComponentLeavesItsOwner) {
  std::vector<Heard> log;
  auto owner = std::make_unique<Probe>(nullptr, &log);
  auto* watcher = new Probe(owner.get(), &log);
  auto* a = new Probe(owner.get(), &log);
  auto* b = new Probe(owner.get(), &log);

  // The watcher existed before a, so it hears of the insertion just as the owner does. The later b
  // is asked only about the removal.
  EXPECT_EQ(Count(log, owner.get(), a, opInsert), 1);
  EXPECT_EQ(Count(log, watcher, a, opInsert), 1);

  delete a;
  EXPECT_EQ(Count(log, owner.get(), a, opRemove), 1);
  EXPECT_EQ(Count(log, watcher, a, opRemove), 1);
  EXPECT_EQ(Count(log, b, a, opRemove), 1);
  ASSERT_EQ(owner->ComponentCount(), 2);
  // The remaining components keep their order and close the gap: b moves from index 2 to index 1.
  EXPECT_EQ(owner->Components(0), watcher);
  EXPECT_EQ(owner->Components(1), b);
}

// Where the two ends of a free-notification link live, and which one dies first.
enum class Partner { kOtherTree, kSameOwner, kUnderSibling, kOwner };
enum class FirstDeath { kSource, kPartner, kSourceOwner };

struct FreeNotificationCase {
  const char* name;
  Partner partner;
  FirstDeath first;
};

// gtest finds this by argument-dependent lookup and prints the case's name in failure messages
// instead of its raw bytes.
void PrintTo(const FreeNotificationCase& c, std::ostream* os) {
  *os << c.name;
}

class FreeNotificationTest : public testing::TestWithParam<FreeNotificationCase> {};

// Links source to a partner placed as the case says, frees one end, and expects the other to hear
// one opRemove. It then frees both trees to show that no trace of the link is left behind.
TEST_P(FreeNotificationTest, SurvivorHearsOfTheDeathExactlyOnce) {
  const FreeNotificationCase& tc = GetParam();
  std::vector<Heard> log;
  auto* root1 = new Probe(nullptr, &log);
  auto* root2 = new Probe(nullptr, &log);
  auto* source = new Probe(root1, &log);
  auto* sibling = new Probe(root1, &log);
  TComponent* partner = nullptr;
  switch (tc.partner) {
    case Partner::kOtherTree:
      partner = new Probe(root2, &log);
      break;
    case Partner::kSameOwner:
      partner = new Probe(root1, &log);
      break;
    case Partner::kUnderSibling:
      partner = new Probe(sibling, &log);
      break;
    // This partner could hear twice of the source's death, as its owner and through the link, yet
    // only one notice is allowed.
    case Partner::kOwner:
      partner = root1;
      break;
  }
  source->FreeNotification(partner);
  source->FreeNotification(partner);  // a second request changes nothing

  const TComponent* dead = nullptr;
  const TComponent* survivor = nullptr;
  switch (tc.first) {
    case FirstDeath::kSource:
      dead = source, survivor = partner;
      delete source;
      break;
    case FirstDeath::kPartner:
      dead = partner, survivor = source;
      delete partner;
      break;
    // The one row that uses this puts the partner under root2, so the partner outlives root1 and
    // can be the survivor.
    case FirstDeath::kSourceOwner:
      ASSERT_NE(tc.partner, Partner::kSameOwner);  // would die too
      dead = source, survivor = partner;
      delete root1;
      // Makes the delete of root1 further down do nothing, as root1 is already freed.
      root1 = nullptr;
      break;
  }
  EXPECT_EQ(Count(log, survivor, dead, opRemove), 1);
  auto heard = std::find_if(log.begin(), log.end(), [&](const Heard& h) {
    return h.receiver == survivor && h.subject == dead && h.op == opRemove;
  });
  ASSERT_NE(heard, log.end());
  // The notice came with the subject already marked as destroying, which tells a death from a mere
  // change of owner.
  EXPECT_TRUE(heard->subject_destroying);

  // The link is gone: freeing the rest must not reach the dead one, nor repeat the news.
  delete root1;
  delete root2;
  EXPECT_EQ(Count(log, survivor, dead, opRemove), 1);
}

// The name field becomes the end of each test's name, so names must be unique and hold only
// characters gtest accepts. With the owner as partner only the source can die first, because
// freeing the owner frees the source too.
INSTANTIATE_TEST_SUITE_P(
    Links, FreeNotificationTest,
    testing::Values(
        FreeNotificationCase{"OtherTreeSourceDies", Partner::kOtherTree, FirstDeath::kSource},
        FreeNotificationCase{"OtherTreePartnerDies", Partner::kOtherTree, FirstDeath::kPartner},
        FreeNotificationCase{"OtherTreeSourceOwnerDies", Partner::kOtherTree,
                             FirstDeath::kSourceOwner},
        FreeNotificationCase{"SameOwnerSourceDies", Partner::kSameOwner, FirstDeath::kSource},
        FreeNotificationCase{"SameOwnerPartnerDies", Partner::kSameOwner, FirstDeath::kPartner},
        FreeNotificationCase{"UnderSiblingSourceDies", Partner::kUnderSibling, FirstDeath::kSource},
        FreeNotificationCase{"UnderSiblingPartnerDies", Partner::kUnderSibling,
                             FirstDeath::kPartner},
        FreeNotificationCase{"OwnerHearsOfSource", Partner::kOwner, FirstDeath::kSource}),
    [](const testing::TestParamInfo<FreeNotificationCase>& info) { return info.param.name; });

TEST(Component, RemovedFreeNotificationIsSilent) {
  std::vector<Heard> log;
  // The two probes have no owner in common, so the link is the only way b could hear of a's death.
  auto* a = new Probe(nullptr, &log);
  auto b = std::make_unique<Probe>(nullptr, &log);
  a->FreeNotification(b.get());
  b->RemoveFreeNotification(a);  // from the other end
  delete a;
  EXPECT_EQ(Count(log, b.get(), a, opRemove), 0);
}

// On the trigger's removal the turns are bystander, newer_victim, killer_of_newer,
// killer_of_older. The third frees a probe that already had its turn, the fourth one that is still
// waiting. The broadcast must neither skip nor repeat a survivor, nor call a freed probe.
TEST(Component, BroadcastSurvivesHandlersThatFreeSiblings) {
  std::vector<Heard> log;
  auto owner = std::make_unique<TComponent>(nullptr);
  // The broadcast runs newest first.
  auto* older_victim = new Probe(owner.get(), &log);
  auto* killer_of_older = new Probe(owner.get(), &log);
  auto* trigger = new Probe(owner.get(), &log);
  auto* killer_of_newer = new Probe(owner.get(), &log);
  auto* newer_victim = new Probe(owner.get(), &log);
  auto* bystander = new Probe(owner.get(), &log);
  killer_of_older->KillOn(trigger, older_victim);  // before its turn
  killer_of_newer->KillOn(trigger, newer_victim);  // after it has heard

  delete trigger;
  const TComponent* heard_once[] = {bystander, newer_victim, killer_of_newer, killer_of_older};
  for (const TComponent* c : heard_once) {
    EXPECT_EQ(Count(log, c, trigger, opRemove), 1);
  }
  EXPECT_EQ(Count(log, older_victim, trigger, opRemove), 0);
  EXPECT_EQ(Count(log, bystander, older_victim, opRemove), 1);
  EXPECT_EQ(Count(log, bystander, newer_victim, opRemove), 1);
  // Six components less the trigger and two victims leaves the bystander and the two killers.
  EXPECT_EQ(owner->ComponentCount(), 3);
}

TEST(Component, InsertComponentMovesOwnership) {
  std::vector<Heard> log;
  auto first = std::make_unique<Probe>(nullptr, &log);
  auto second = std::make_unique<Probe>(nullptr, &log);
  auto* a = new Probe(first.get(), &log);

  second->InsertComponent(a);
  EXPECT_EQ(a->Owner(), second.get());
  EXPECT_EQ(first->ComponentCount(), 0);
  EXPECT_EQ(second->ComponentCount(), 1);
  // Here opRemove means that a has left this owner, not that it is dying.
  EXPECT_EQ(Count(log, first.get(), a, opRemove), 1);
  EXPECT_EQ(Count(log, second.get(), a, opInsert), 1);

  // Removal detaches without freeing, so a has no owner left to delete it.
  second->RemoveComponent(a);
  EXPECT_EQ(a->Owner(), nullptr);
  delete a;  // now ours
}

TEST(Component, OwnershipErrors) {
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* child = new TComponent(owner.get());
  auto* grandchild = new TComponent(child);

  EXPECT_THROW(owner->InsertComponent(nullptr), std::invalid_argument);
  EXPECT_THROW(owner->InsertComponent(owner.get()), std::invalid_argument);
  // The grandchild is already owned by owner through child, so this insertion would close an
  // ownership loop. The next check shows that the refused calls left owner without an owner.
  EXPECT_THROW(grandchild->InsertComponent(owner.get()), std::invalid_argument);
  EXPECT_EQ(owner->Owner(), nullptr);
  EXPECT_THROW(owner->Components(-1), std::out_of_range);
  // With one component, 0 is the only valid index and 1 is just past the end.
  EXPECT_THROW(owner->Components(1), std::out_of_range);
  EXPECT_EQ(owner->Components(0), child);
}

TEST(Component, Names) {
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* a = new TComponent(owner.get());
  auto* b = new TComponent(owner.get());

  struct Case {
    const char* name;
    bool valid;
  };
  // A name may be empty, or else starts with a letter or underscore; digits may follow, but
  // spaces, dashes and the non-ASCII bytes of the last row are refused.
  for (const Case& tc :
       {Case{"", true}, Case{"_x9", true}, Case{"OpenButton", true}, Case{"9lives", false},
        Case{"two words", false}, Case{"a-b", false}, Case{"\xC3\xA9t\xC3\xA9", false}}) {
    SCOPED_TRACE(tc.name);
    if (tc.valid) {
      EXPECT_NO_THROW(b->SetName(tc.name));
      EXPECT_EQ(b->Name(), tc.name);
    } else {
      EXPECT_THROW(b->SetName(tc.name), std::invalid_argument);
    }
  }

  a->SetName("Open");
  b->SetName("Close");
  // Names under one owner are compared without regard to case, so "OPEN" clashes with a's "Open",
  // and b keeps its old name.
  EXPECT_THROW(b->SetName("OPEN"), std::invalid_argument);
  EXPECT_EQ(b->Name(), "Close");
  EXPECT_EQ(owner->FindComponent("oPeN"), a);
  EXPECT_EQ(owner->FindComponent("missing"), nullptr);
  EXPECT_EQ(owner->FindComponent(""), nullptr);
  EXPECT_NO_THROW(a->SetName("open"));  // itself, in other case

  // The same name under another owner is fine, but it cannot move in.
  auto other = std::make_unique<TComponent>(nullptr);
  auto* c = new TComponent(other.get());
  c->SetName("Open");
  // By now a is called "open", so c's "Open" clashes on insertion as it would in SetName. The
  // refusal leaves c with its old owner, which still frees it.
  EXPECT_THROW(owner->InsertComponent(c), std::invalid_argument);
  EXPECT_EQ(c->Owner(), other.get());
}

}  // namespace

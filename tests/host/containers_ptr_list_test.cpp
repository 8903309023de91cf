/*
 * Checks the doubly linked CPtrList and its typed wrapper by running operations on short lists and
 * comparing the whole chain afterwards. Elements are addresses in a small array, so a list can be
 * written as a row of indexes. Fill() builds the starting list, an operation changes it, and
 * Contents() reads it back in both directions while checking the links, the count and the ends.
 * Tables cover insertions and removals; separate tests cover ownership, virtual dispatch and
 * failed allocations. Where the modified flag matters, it is cleared after filling, because
 * filling sets it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "AllocationCounter.h"
#include "containers/PtrList.h"

namespace {

// Elements are the addresses of these; a list is described by their indexes
// (-1 for a null element).
int g_items[8];
void* Item(int i) { return i < 0 ? nullptr : &g_items[i]; }
// Recovers the array index by pointer subtraction, so it holds only for null and for addresses
// inside g_items.
int IndexOf(void* element) { return element ? static_cast<int>(static_cast<int*>(element) - g_items) : -1; }

// Renders {0, -1, 1} as "[0 -1 1]", so a failed comparison prints both lists in a readable form.
std::string Describe(const std::vector<int>& v) {
  std::string s;
  for (int i : v) s += (s.empty() ? "" : " ") + std::to_string(i);
  return "[" + s + "]";
}

// Reads the list from the head along next and from the tail along previous,
// and checks that both walks, the count and the ends agree.
std::vector<int> Contents(CPtrList& list) {
  std::vector<int> forward, backward;
  CPtrList::Position head = list.GetHeadPosition();
  CPtrList::Position tail = list.GetTailPosition();
  // Both ends must be null together; one null and one set would mean a half-unlinked list.
  EXPECT_EQ(head == nullptr, tail == nullptr);
  if (head) {
    EXPECT_EQ(head->previous, nullptr);
  }
  if (tail) {
    EXPECT_EQ(tail->next, nullptr);
  }
  // The limit of 100 ends the walk if broken links form a ring; the count check below then reports
  // the mismatch.
  for (CPtrList::Position p = head; p && forward.size() < 100; p = list.GetNextPosition(p))
    forward.push_back(IndexOf(list.GetAt(p)));
  // Each element goes in front of the earlier ones, so the tail-first walk comes out head-first
  // and compares directly with the forward one.
  for (CPtrList::Position p = tail; p && backward.size() < 100; p = list.GetPrevPosition(p))
    backward.insert(backward.begin(), IndexOf(list.GetAt(p)));
  EXPECT_EQ(forward, backward) << "next and previous links disagree";
  EXPECT_EQ(list.GetCount(), static_cast<int>(forward.size()));
  EXPECT_EQ(list.IsEmpty(), forward.empty());
  return forward;
}

void Fill(CPtrList& list, const std::vector<int>& items) {
  for (int i : items) list.AddTail(Item(i));
}

TEST(PtrList, NewListIsEmptyAndUnmodified) {
  CPtrList list;
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
  EXPECT_EQ(list.GetTailPosition(), nullptr);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_FALSE(list.IsModified());
}

TEST(PtrList, AddTailOnEmptyListMakesHeadAndTail) {
  CPtrList list;
  CPtrList::Position pos = list.AddTail(Item(0));
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(list.GetHeadPosition(), pos);
  EXPECT_EQ(list.GetTailPosition(), pos);
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_TRUE(list.IsModified());
  EXPECT_EQ(list.GetAt(pos), Item(0));
}

TEST(PtrList, SetModifiedStoresWhetherTheFlagIsNonZero) {
  CPtrList list;
  // The call returns the state it stored, reduced to true or false, so 7 reads back as true.
  EXPECT_TRUE(list.SetModified(7));
  EXPECT_TRUE(list.IsModified());
  EXPECT_FALSE(list.SetModified(0));
  EXPECT_FALSE(list.IsModified());
}

// Each row starts from the list `start`, runs `op` and expects `result`;
// `returned` is the element at the returned position (-2: not checked).
struct InsertCase {
  const char* name;
  std::vector<int> start;
  std::function<CPtrList::Position(CPtrList&)> op;
  std::vector<int> result;
  int returned;
};

TEST(PtrList, InsertionsTable) {
  // The row that inserts a list into itself needs care in the list: each copy lengthens the chain
  // being read, so a walk that simply ran to the null at the end would never finish. Starting from
  // 0 1, exactly two copies are expected, giving 0 1 0 1.
  const InsertCase cases[] = {
      {"AddTail appends", {0, 1}, [](CPtrList& l) { return l.AddTail(Item(2)); }, {0, 1, 2}, 2},
      {"AddHead prepends", {0, 1}, [](CPtrList& l) { return l.AddHead(Item(2)); }, {2, 0, 1}, 2},
      {"AddHead on empty", {}, [](CPtrList& l) { return l.AddHead(Item(3)); }, {3}, 3},
      {"Insert after head", {0, 2},
       [](CPtrList& l) { return l.Insert(l.GetHeadPosition(), Item(1), true); }, {0, 1, 2}, 1},
      {"Insert after tail moves the tail", {0, 1},
       [](CPtrList& l) { return l.Insert(l.GetTailPosition(), Item(2), true); }, {0, 1, 2}, 2},
      {"Insert before head moves the head", {1, 2},
       [](CPtrList& l) { return l.Insert(l.GetHeadPosition(), Item(0), false); }, {0, 1, 2}, 0},
      {"Insert before tail", {0, 2},
       [](CPtrList& l) { return l.Insert(l.GetTailPosition(), Item(1), false); }, {0, 1, 2}, 1},
      {"Insert after null is the tail", {0, 1},
       [](CPtrList& l) { return l.Insert(nullptr, Item(2), true); }, {0, 1, 2}, 2},
      {"Insert before null is the head", {0, 1},
       [](CPtrList& l) { return l.Insert(nullptr, Item(2), false); }, {2, 0, 1}, 2},
      {"InsertNode links a caller's entry", {0, 2},
       [](CPtrList& l) {
         // The test never deletes this entry. Once linked, it belongs to the list and is freed
         // with the others, so it must come from new.
         return l.InsertNode(l.GetHeadPosition(), new CPtrList::Entry{nullptr, nullptr, Item(1)}, true);
       },
       {0, 1, 2}, 1},
      {"InsertList after keeps the order", {0, 3},
       [](CPtrList& l) {
         CPtrList other;
         Fill(other, {1, 2});
         return l.InsertList(l.GetHeadPosition(), other, true);
       },
       {0, 1, 2, 3}, 2},
      {"InsertList before reverses", {0, 3},
       [](CPtrList& l) {
         CPtrList other;
         Fill(other, {1, 2});
         // Each element goes before the one inserted just ahead of it, which turns the order
         // round: 1 goes before 3, then 2 before 1, giving 0 2 1 3. The position of the 2,
         // inserted last, is returned.
         return l.InsertList(l.GetTailPosition(), other, false);
       },
       {0, 2, 1, 3}, 2},
      {"InsertList before null reverses at the head", {0},
       [](CPtrList& l) {
         CPtrList other;
         Fill(other, {1, 2, 3});
         return l.InsertList(nullptr, other, false);
       },
       {3, 2, 1, 0}, 3},
      {"InsertList of an empty list returns the position", {0, 1},
       [](CPtrList& l) {
         CPtrList other;
         // Nothing is inserted, so the position passed in comes back, here the tail holding 1.
         return l.InsertList(l.GetTailPosition(), other, true);
       },
       {0, 1}, 1},
      {"InsertList of the list itself copies it once", {0, 1},
       [](CPtrList& l) { return l.InsertList(l.GetTailPosition(), l, true); }, {0, 1, 0, 1}, 1},
      {"A null element is stored", {0, 1},
       [](CPtrList& l) { return l.Insert(l.GetHeadPosition(), nullptr, true); }, {0, -1, 1}, -1},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPtrList list;
    Fill(list, c.start);
    list.SetModified(0);
    CPtrList::Position pos = c.op(list);
    EXPECT_EQ(Describe(Contents(list)), Describe(c.result));
    // A null position must stop the row here: GetAt(nullptr) answers null, which IndexOf turns
    // into -1, and that would pass for the stored null element.
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(IndexOf(list.GetAt(pos)), c.returned);
    // The flag may be set only by a real change, so the row that inserts an empty list must leave
    // it clear.
    EXPECT_EQ(list.IsModified(), c.result != c.start);
  }
}

TEST(PtrList, InsertListLeavesTheOtherListAlone) {
  CPtrList list, other;
  Fill(list, {0});
  Fill(other, {1, 2});
  list.InsertList(nullptr, other, true);
  EXPECT_EQ(Contents(other), (std::vector<int>{1, 2}));
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 1, 2}));
}

TEST(PtrList, InsertAtIndexTable) {
  struct Case {
    int index;
    std::vector<int> result;
    // The value InsertAtIndex writes back into its index argument. Negative indexes take 0 steps
    // and insert at the head; index 9 in a list of three stops after 3 steps and appends.
    int stepsTaken;
  } cases[] = {
      {-3, {7, 0, 1, 2}, 0}, {0, {7, 0, 1, 2}, 0}, {1, {0, 7, 1, 2}, 1},
      {2, {0, 1, 7, 2}, 2},  {3, {0, 1, 2, 7}, 3}, {9, {0, 1, 2, 7}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    CPtrList list;
    Fill(list, {0, 1, 2});
    // InsertAtIndex overwrites its argument, so it gets a copy and the requested index in the
    // table stays intact.
    int index = c.index;
    CPtrList::Position pos = list.InsertAtIndex(index, Item(7));
    EXPECT_EQ(Describe(Contents(list)), Describe(c.result));
    EXPECT_EQ(index, c.stepsTaken);
    EXPECT_EQ(list.GetAt(pos), Item(7));
    EXPECT_EQ(list.FindIndex(index), pos) << "the steps taken are the new element's index";
  }
  CPtrList empty;
  int index = 4;
  empty.InsertAtIndex(index, Item(5));
  EXPECT_EQ(Contents(empty), std::vector<int>{5});
  EXPECT_EQ(index, 0);
}

TEST(PtrList, RemovalsTable) {
  struct Case {
    const char* name;
    std::function<void(CPtrList&)> op;
    std::vector<int> result;
  } cases[] = {
      {"RemoveAt head makes the next entry the head", [](CPtrList& l) { l.RemoveAt(l.GetHeadPosition()); },
       {1, 2, 3}},
      {"RemoveAt tail", [](CPtrList& l) { l.RemoveAt(l.GetTailPosition()); }, {0, 1, 2}},
      {"RemoveAt middle", [](CPtrList& l) { l.RemoveAt(l.FindIndex(2)); }, {0, 1, 3}},
      {"RemoveHead", [](CPtrList& l) { l.RemoveHead(); }, {1, 2, 3}},
      {"RemoveTail", [](CPtrList& l) { l.RemoveTail(); }, {0, 1, 2}},
      {"RemoveAtIndex 0", [](CPtrList& l) { l.RemoveAtIndex(0); }, {1, 2, 3}},
      {"RemoveAtIndex negative is the head", [](CPtrList& l) { l.RemoveAtIndex(-2); }, {1, 2, 3}},
      {"RemoveAtIndex 3", [](CPtrList& l) { l.RemoveAtIndex(3); }, {0, 1, 2}},
      {"RemoveAll", [](CPtrList& l) { l.RemoveAll(); }, {}},
      {"Detach then free", [](CPtrList& l) {
         // Detach unlinks the entry without freeing it and hands it to the caller, who must delete
         // it. Its links are cleared, so it no longer points into the list.
         CPtrList::Position p = l.FindIndex(1);
         l.Detach(p);
         EXPECT_EQ(p->previous, nullptr);
         EXPECT_EQ(p->next, nullptr);
         EXPECT_EQ(p->element, Item(1)) << "a detached entry keeps its element";
         delete p;
       },
       {0, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CPtrList list;
    Fill(list, {0, 1, 2, 3});
    list.SetModified(0);
    c.op(list);
    EXPECT_EQ(Describe(Contents(list)), Describe(c.result));
    EXPECT_TRUE(list.IsModified());
  }
}

TEST(PtrList, RemovingTheOnlyEntryEmptiesTheList) {
  CPtrList list;
  CPtrList::Position pos = list.AddTail(Item(0));
  list.RemoveAt(pos);
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
  EXPECT_EQ(list.GetTailPosition(), nullptr);
  EXPECT_EQ(list.GetCount(), 0);
  // An empty list's ends answer nothing and removing them does nothing.
  list.RemoveHead();
  list.RemoveTail();
  EXPECT_TRUE(Contents(list).empty());
}

TEST(PtrList, NullPositionsAnswerNullAndChangeNothing) {
  CPtrList list;
  Fill(list, {0, 1});
  // Filling set the flag; clearing it lets the last check prove that the calls below changed
  // nothing.
  list.SetModified(0);
  EXPECT_EQ(list.GetAt(nullptr), nullptr);
  EXPECT_EQ(list.GetNextPosition(nullptr), nullptr);
  EXPECT_EQ(list.GetPrevPosition(nullptr), nullptr);
  list.RemoveAt(nullptr);
  list.Detach(nullptr);
  list.RemoveAtIndex(5);  // past the end: no entry reached
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 1}));
  EXPECT_FALSE(list.IsModified());
}

TEST(PtrList, IndexedReadsStopAtTheEnd) {
  CPtrList list;
  Fill(list, {4, 5, 6});
  for (unsigned i = 0; i < 6; ++i) {
    SCOPED_TRACE("index " + std::to_string(i));
    EXPECT_EQ(list.GetAtIndex(i), i < 3 ? Item(4 + static_cast<int>(i)) : nullptr);
    CPtrList::Position pos = list.FindIndex(static_cast<int>(i));
    EXPECT_EQ(pos == nullptr, i >= 3);
    // Past the end, FindIndex gives null and GetAt(nullptr) answers null, so both ways of reading
    // agree for indexes 3 to 5 as well.
    EXPECT_EQ(list.GetAt(pos), list.GetAtIndex(i));
  }
  EXPECT_EQ(list.FindIndex(-1), list.GetHeadPosition());
  CPtrList empty;
  EXPECT_EQ(empty.GetAtIndex(0), nullptr);
  EXPECT_EQ(empty.FindIndex(0), nullptr);
}

TEST(PtrList, NullElementIsStoredReadAndRemovedLikeAnyOther) {
  CPtrList list;
  Fill(list, {0, -1, 1});
  EXPECT_EQ(list.GetCount(), 3);
  CPtrList::Position pos = list.FindIndex(1);
  // GetAt answers null both for a null element and for a null position, so the position has to be
  // checked first.
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(list.GetAt(pos), nullptr);
  EXPECT_EQ(list.GetAtIndex(1), nullptr);
  list.RemoveAt(pos);
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 1}));
}

struct Tracked {
  static int destroyed;
  ~Tracked() { ++destroyed; }
};
int Tracked::destroyed = 0;

TEST(PtrList, ListFreesItsEntriesButNotItsElements) {
  std::vector<Tracked*> elements;
  for (int i = 0; i < 5; ++i) elements.push_back(new Tracked);
  Tracked::destroyed = 0;
  // The elements already exist at this reading and are deleted after the second one, so the
  // difference covers the lists' entries alone.
  const long before = qvtest::LiveAllocations();
  {
    CTypedPtrList<Tracked> list;
    for (Tracked* t : elements) list.AddTail(t);
    // One entry is freed here and the other four by the destructor, so both ways of freeing are
    // covered.
    list.RemoveAt(list.FindIndex(2));
  }
  {
    CPtrList list;
    for (Tracked* t : elements) list.AddHead(t);
    list.RemoveAll();
  }
  const long after = qvtest::LiveAllocations();
  EXPECT_EQ(after, before) << "entries left allocated";
  EXPECT_EQ(Tracked::destroyed, 0) << "the list destroyed an element";
  for (Tracked* t : elements) delete t;
}

TEST(PtrList, TypedListAddsOnlyTheElementType) {
  static_assert(sizeof(CTypedPtrList<Tracked>) == sizeof(CPtrList), "the typed list adds no data");
  static_assert(std::is_base_of<CPtrList, CTypedPtrList<Tracked>>::value, "");
  Tracked a, b;
  CTypedPtrList<Tracked> list;
  list.AddTail(&b);
  list.AddHead(&a);
  list.Insert(list.GetTailPosition(), nullptr, true);
  Tracked* head = list.ElementAt(list.GetHeadPosition());
  EXPECT_EQ(head, &a);
  EXPECT_EQ(list.ElementAtIndex(1), &b);
  EXPECT_EQ(list.ElementAtIndex(2), nullptr);
  CTypedPtrList<Tracked> more;
  more.AddTail(&b);
  // A null position with after set to false means the head, so the list becomes b, a, b, null. The
  // same address may be stored twice.
  list.InsertList(nullptr, more, false);
  EXPECT_EQ(list.ElementAt(list.GetHeadPosition()), &b);
  EXPECT_EQ(list.GetCount(), 4);
}

// The operations reach each other through the virtual table: a derived list
// sees every insertion and every change of the modified flag.
class WatchedList : public CPtrList {
public:
  int inserts = 0;
  int modifications = 0;
  // Counts the call and passes it on, so the list still behaves normally while showing which
  // operations reach Insert.
  Position Insert(Position pos, void* element, bool after) override {
    ++inserts;
    return CPtrList::Insert(pos, element, after);
  }
  bool SetModified(int flag) override {
    ++modifications;
    return CPtrList::SetModified(flag);
  }
};

TEST(PtrList, OperationsGoThroughTheVirtualTable) {
  WatchedList list;
  list.AddTail(Item(0));
  list.AddHead(Item(1));
  int index = 1;
  list.InsertAtIndex(index, Item(2));
  CPtrList other;
  Fill(other, {3, 4});
  list.InsertList(nullptr, other, true);
  // AddTail, AddHead and InsertAtIndex make one Insert call each and InsertList one for each of
  // its two elements: 1 + 1 + 1 + 2 = 5. Filling the other list does not count here.
  EXPECT_EQ(list.inserts, 5);
  list.RemoveHead();
  list.RemoveAt(list.GetTailPosition());
  // The five insertions and two removals set the flag once each, so an operation that set it twice
  // would fail this check too.
  EXPECT_EQ(list.modifications, 7) << "each insertion and removal sets the flag";
  EXPECT_EQ(Contents(list), (std::vector<int>{2, 0, 3}));
}

TEST(PtrList, FailedAllocationLeavesTheListAsItWas) {
  CPtrList list;
  Fill(list, {0, 1});
  list.SetModified(0);
  {
    qvtest::FailNothrowAllocationsAfter fail(0);
    EXPECT_EQ(list.AddTail(Item(2)), nullptr);
    EXPECT_EQ(list.AddHead(Item(2)), nullptr);
  }
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 1}));
  EXPECT_FALSE(list.IsModified());
  CPtrList other;
  Fill(other, {2, 3, 4});
  CPtrList::Position last;
  {
    // Each entry takes one allocation, so 2 is linked and 3 fails. InsertList stops there and
    // keeps what it has already inserted instead of undoing it.
    qvtest::FailNothrowAllocationsAfter fail(1);
    last = list.InsertList(list.GetTailPosition(), other, true);
  }
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(last, list.GetTailPosition()) << "the last position that was inserted";
}

}  // namespace

/*
 * Keeps the list's links, both ends, count and modified flag in step by changing them together in
 * two places. Additions run through Insert to InsertNode, removals through RemoveAt to Detach.
 * Walks by index follow next from the head and stop at null, so they need no check against the
 * count. Once a change sets the modified flag, it stays set until SetModified(0).
 */
#include "containers/PtrList.h"

#include <new>

// Virtual calls from a destructor reach this class's own versions, as any derived part is already
// gone.
CPtrList::~CPtrList() {
  while (!IsEmpty()) RemoveHead();
}

bool CPtrList::SetModified(int flag) {
  m_modified = flag != 0;
  return m_modified;
}

bool CPtrList::IsModified() { return m_modified; }

int CPtrList::GetCount() { return m_count; }

CPtrList::Position CPtrList::GetHeadPosition() { return m_head; }

CPtrList::Position CPtrList::GetTailPosition() { return m_tail; }

bool CPtrList::IsEmpty() { return m_count == 0; }

void CPtrList::RemoveAll() {
  while (!IsEmpty()) RemoveHead();
}

void* CPtrList::GetAt(Position pos) { return pos ? pos->element : nullptr; }

void* CPtrList::GetAtIndex(unsigned index) {
  Position pos = m_head;
  for (unsigned i = 0; i < index && pos; ++i) pos = pos->next;
  return GetAt(pos);
}

void CPtrList::RemoveAt(Position pos) {
  if (!pos) return;
  // Detach reads the entry's links, so it has to run before the delete.
  Detach(pos);
  delete pos;
}

void CPtrList::RemoveAtIndex(int index) { RemoveAt(FindIndex(index)); }

// Unlinks the entry without freeing it: the caller then owns it and may delete it or hand it to
// InsertNode.
void CPtrList::Detach(Position pos) {
  if (!pos) return;
  // A sole entry matches both tests, which leaves head and tail null.
  if (pos == m_head) m_head = pos->next;
  if (pos == m_tail) m_tail = pos->previous;
  if (pos->previous) pos->previous->next = pos->next;
  if (pos->next) pos->next->previous = pos->previous;
  pos->previous = nullptr;
  pos->next = nullptr;
  --m_count;
  SetModified(true);
}

void CPtrList::RemoveTail() { RemoveAt(m_tail); }

void CPtrList::RemoveHead() { RemoveAt(m_head); }

CPtrList::Position CPtrList::GetNextPosition(Position pos) { return pos ? pos->next : nullptr; }

CPtrList::Position CPtrList::GetPrevPosition(Position pos) { return pos ? pos->previous : nullptr; }

// A negative index takes no step and answers the head; one at or past the count answers null.
CPtrList::Position CPtrList::FindIndex(int index) {
  Position pos = m_head;
  for (int i = 0; i < index && pos; ++i) pos = pos->next;
  return pos;
}

CPtrList::Position CPtrList::InsertList(Position pos, CPtrList& other, bool after) {
  if (&other == this) {
    // Walking a list while inserting into it would meet the new entries.
    CPtrList copy;
    for (Position p = GetHeadPosition(); p; p = GetNextPosition(p)) {
      if (!copy.AddTail(GetAt(p))) return pos;
    }
    return InsertList(pos, copy, after);
  }
  for (Position p = other.GetHeadPosition(); p; p = other.GetNextPosition(p)) {
    Position added = Insert(pos, other.GetAt(p), after);
    if (!added) break;
    pos = added;
  }
  return pos;
}

CPtrList::Position CPtrList::Insert(Position pos, void* element, bool after) {
  Entry* entry = new (std::nothrow) Entry{nullptr, nullptr, element};
  if (!entry) return nullptr;
  return InsertNode(pos, entry, after);
}

CPtrList::Position CPtrList::InsertNode(Position pos, Entry* entry, bool after) {
  if (!entry) return nullptr;
  // Still null after this means the list is empty, as head and tail are null together.
  if (!pos) pos = after ? m_tail : m_head;
  if (!pos) {
    entry->previous = nullptr;
    entry->next = nullptr;
    m_head = entry;
    m_tail = entry;
  } else if (after) {
    entry->previous = pos;
    entry->next = pos->next;
    // The old neighbour is reached through pos->next, so this comes before that link is
    // overwritten.
    if (pos->next) pos->next->previous = entry;
    pos->next = entry;
    if (pos == m_tail) m_tail = entry;
  } else {
    entry->next = pos;
    entry->previous = pos->previous;
    if (pos->previous) pos->previous->next = entry;
    pos->previous = entry;
    if (pos == m_head) m_head = entry;
  }
  ++m_count;
  SetModified(true);
  return entry;
}

CPtrList::Position CPtrList::InsertAtIndex(int& index, void* element) {
  Position pos = m_head;
  int steps = 0;
  while (steps < index && pos) {
    pos = pos->next;
    ++steps;
  }
  // In a list of 3, index 9 comes back as 3 and a negative one as 0.
  index = steps;
  // Past the end the element goes to the tail, where its index is the count.
  return pos ? Insert(pos, element, false) : Insert(nullptr, element, true);
}

CPtrList::Position CPtrList::AddTail(void* element) { return Insert(nullptr, element, true); }

CPtrList::Position CPtrList::AddHead(void* element) { return Insert(nullptr, element, false); }

// A doubly linked list of pointers. It frees its own entries, never the
// elements they hold; a null element is stored like any other.
#pragma once

class CPtrList {
public:
  // One entry, allocated by the list when an element goes in and freed by the
  // list when it comes out.
  struct Entry {
    Entry* previous;  // nearer the head; null at the head
    Entry* next;      // nearer the tail; null at the tail
    void* element;
  };
  // The address of an entry; null means no entry. Valid until its entry is
  // removed.
  typedef Entry* Position;

  CPtrList() = default;
  CPtrList(const CPtrList&) = delete;
  CPtrList& operator=(const CPtrList&) = delete;

  // The virtual table keeps this order.
  virtual ~CPtrList();
  virtual bool SetModified(int flag);
  virtual bool IsModified();
  virtual int GetCount();
  virtual Position GetHeadPosition();
  virtual Position GetTailPosition();
  virtual bool IsEmpty();
  virtual void RemoveAll();
  virtual void* GetAt(Position pos);
  virtual void* GetAtIndex(unsigned index);
  // A null position is ignored; a position of another list is not allowed.
  virtual void RemoveAt(Position pos);
  virtual void RemoveAtIndex(int index);
  virtual void Detach(Position pos);
  virtual void RemoveTail();
  virtual void RemoveHead();
  virtual Position GetNextPosition(Position pos);
  virtual Position GetPrevPosition(Position pos);
  virtual Position FindIndex(int index);
  // Inserts the other list's elements one after another, each next to the one
  // inserted before it: in order with after true, reversed with after false.
  // Returns the last new position, or pos when nothing was inserted.
  virtual Position InsertList(Position pos, CPtrList& other, bool after);
  // A null position stands for the tail (after true) or the head (after
  // false). Returns null, changing nothing, when no entry can be allocated.
  virtual Position Insert(Position pos, void* element, bool after);
  // Links in an entry allocated with new; the list owns it from then on.
  virtual Position InsertNode(Position pos, Entry* entry, bool after);
  // Inserts before the entry index steps from the head, or at the tail when
  // the list ends first; index receives the number of steps taken.
  virtual Position InsertAtIndex(int& index, void* element);
  virtual Position AddTail(void* element);
  virtual Position AddHead(void* element);

private:
  Entry* m_head = nullptr;
  Entry* m_tail = nullptr;
  int m_count = 0;
  bool m_modified = false;
};

// A pointer list of one element type. It adds nothing to the generic list but
// the type: elements go in as T* and are read back as T*. (The generic GetAt
// is virtual and answers void*, so the typed reads carry their own names.)
template <class T>
class CTypedPtrList : public CPtrList {
public:
  T* ElementAt(Position pos) { return static_cast<T*>(GetAt(pos)); }
  T* ElementAtIndex(unsigned index) { return static_cast<T*>(GetAtIndex(index)); }

  Position AddTail(T* element) { return Generic().AddTail(element); }
  Position AddHead(T* element) { return Generic().AddHead(element); }
  Position Insert(Position pos, T* element, bool after) {
    return Generic().Insert(pos, element, after);
  }
  Position InsertAtIndex(int& index, T* element) { return Generic().InsertAtIndex(index, element); }
  Position InsertList(Position pos, CTypedPtrList& other, bool after) {
    return Generic().InsertList(pos, other, after);
  }

private:
  CPtrList& Generic() { return *this; }
};

// Intrusive doubly linked lists. The caller guards a list shared by threads.
#include "zysrvc.h"

// Keeps lists through the links at the start of each record: an entry goes in behind a head link
// or at the tail, leaves by joining its neighbours, and is found by address. The head is itself a
// link, so removing the first entry is no special case.
TL_EXPORT WORD WINAPI ZySrvcLinkToList(LPVOID headp, LPVOID entryp, WORD atEnd) {
  auto* head = static_cast<PZYLINK>(headp);
  auto* entry = static_cast<PZYLINK>(entryp);
  if (!head || !entry || head == entry) return 0;
  if (atEnd == 0) {
    entry->Prev = head;
    entry->Next = head->Next;
    if (head->Next) head->Next->Prev = entry;
    head->Next = entry;
  } else {
    PZYLINK last = head;
    while (last->Next) last = last->Next;
    entry->Next = nullptr;
    entry->Prev = last;
    last->Next = entry;
  }
  return 0;
}

TL_EXPORT WORD WINAPI ZySrvcUnlinkFromList(LPVOID entryp) {
  auto* entry = static_cast<PZYLINK>(entryp);
  if (!entry) return 0;
  if (entry->Prev) entry->Prev->Next = entry->Next;
  if (entry->Next) entry->Next->Prev = entry->Prev;
  // With both links cleared, a second unlink of the same entry touches no neighbour.
  entry->Next = nullptr;
  entry->Prev = nullptr;
  return 0;
}

TL_EXPORT WORD WINAPI ZySrvcIsEntryInList(LPVOID firstp, LPVOID entryp, WORD unlink) {
  auto* entry = static_cast<PZYLINK>(entryp);
  if (!entry) return 0;
  for (auto* link = static_cast<PZYLINK>(firstp); link; link = link->Next) {
    if (link == entry) {
      if (unlink == 1) ZySrvcUnlinkFromList(entry);
      return 1;
    }
  }
  return 0;
}

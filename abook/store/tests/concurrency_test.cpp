// Two threads on one session: one expanding lists while the other opens
// entries, advises and unadvises through the test provider.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "store_module.h"

class Concurrency : public StoreModuleTest {};

TEST_F(Concurrency, ExpandWhileOpeningAndAdvising) {
  WriteWindowsFile(SystemFile("abooksv50.ini"), std::string("[Services]\nABPROV=Test\n") + kProviderSections);
  IProfAdmin* admin = Admin();
  ASSERT_EQ(admin->CreateProfile(const_cast<char*>("P"), 0, 0), S_OK);
  IMsgServiceAdmin* sa = nullptr;
  ASSERT_EQ(admin->AdminServices(const_cast<char*>("P"), 0, &sa), S_OK);
  ASSERT_EQ(sa->CreateMsgService(const_cast<char*>("ABPROV"), const_cast<char*>("x"), nullptr, 0, 0, 0), S_OK);
  IMAPITable* t = nullptr;
  ASSERT_EQ(sa->GetMsgServiceTable(0, &t), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(t->QueryRows(1, 0, &rows), S_OK);
  // An entry identifier here is 21 bytes: four zero bytes, the service's 16-byte UID at offset 4
  // and the object's number at offset 20. Object 20 is a list and 10 a user. The UID is copied out
  // before freeRows_ releases the row that holds it.
  std::vector<BYTE> list(21, 0), user(21, 0);
  memcpy(list.data() + 4, rows->aRow[0].lpProps[8].Value.bin.lpb, 16);
  memcpy(user.data() + 4, rows->aRow[0].lpProps[8].Value.bin.lpb, 16);
  list[20] = 20;
  user[20] = 10;
  freeRows_(rows);
  t->Release();
  sa->Release();
  admin->Release();

  IAddrBook* book = nullptr;
  IUabSession* session = nullptr;
  ASSERT_EQ(open_(0, const_cast<char*>("P"), 0, 0, 0, 0, &book, &session), S_OK);
  auto allocate = reinterpret_cast<LPALLOCATEBUFFER>(GetProcAddress(store_, "UABAllocateBuffer"));
  auto more = reinterpret_cast<LPALLOCATEMORE>(GetProcAddress(store_, "UABAllocateMore"));
  constexpr int kRounds = 40;
  // Both threads count their failures here, so the counter is atomic; the test reads it after both
  // joins.
  std::atomic<int> failures{0};
  std::thread expander([&] {
    for (int i = 0; i < kRounds; ++i) {
      void* p = nullptr;
      if (allocate(static_cast<ULONG>(CbNewADRLIST(1)), &p) < 0) {
        ++failures;
        continue;
      }
      auto* adr = static_cast<LPADRLIST>(p);
      void* v = nullptr;
      // The property values are a block of their own, apart from the ADRLIST, and the identifier
      // is chained to them with UABAllocateMore, so freeing the values frees the identifier too.
      allocate(3 * sizeof(SPropValue), &v);
      void* bytes = nullptr;
      more(21, v, &bytes);
      memcpy(bytes, list.data(), 21);
      auto* values = static_cast<LPSPropValue>(v);
      values[0].ulPropTag = PR_ENTRYID;
      values[0].Value.bin = {21, static_cast<LPBYTE>(bytes)};
      values[1].ulPropTag = PR_OBJECT_TYPE;
      values[1].Value.l = MAPI_DISTLIST;
      values[2].ulPropTag = PR_RECIPIENT_TYPE;
      values[2].Value.l = MAPI_TO;
      adr->cEntries = 1;
      adr->aEntries[0] = {0, 3, values};
      // ExpandRecips takes the list by address and may replace it, so adr is tested for null
      // before its count is read. The one list entry must come back as two entries.
      if (session->ExpandRecips(0, &adr) < 0 || !adr || adr->cEntries != 2) ++failures;
      session->FreePadrlist(adr);
    }
  });
  std::thread opener([&] {
    for (int i = 0; i < kRounds; ++i) {
      ULONG type = 0;
      IUnknown* object = nullptr;
      if (book->OpenEntry(21, reinterpret_cast<LPENTRYID>(user.data()), nullptr, 0, &type, &object) < 0)
        ++failures;
      else
        object->Release();
      ULONG_PTR connection = 0;
      // A failed Advise skips Unadvise, since there is then no connection to end.
      if (book->Advise(21, reinterpret_cast<LPENTRYID>(user.data()), 0, nullptr, &connection) < 0 ||
          book->Unadvise(connection) < 0)
        ++failures;
    }
  });
  // The threads use book and session by reference, so both must end before the releases below.
  expander.join();
  opener.join();
  EXPECT_EQ(failures.load(), 0);
  book->Release();
  session->Release();
}

// Apartments are per thread: counts, models and creation on a thread that
// never initialised.
#include <thread>

#include "com_test_util.h"

namespace {

using comtest::ComTest;
using comtest::RegisterServer;

TEST_F(ComTest, InitialisationCountsPerThreadAndRefusesTheOtherModel) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);  // not counted
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | 0x100), E_INVALIDARG);
  // Another thread has its own count and may choose the other model.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
  }).join();
  CoUninitialize();
  RegisterServer("tlcom_server.dll");
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TlTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
  CoUninitialize();  // balanced: the thread is uninitialised now
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TlTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(p, nullptr);
}

TEST_F(ComTest, CreationOnAThreadThatNeverInitialised) {
  Init();  // this thread's apartment does not make another thread's
  RegisterServer("tlcom_server.dll");
  std::thread([] {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TlTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoGetClassObject(CLSID_TlTestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
  }).join();
}

}  // namespace

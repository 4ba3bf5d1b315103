// What the interface's core shares with its clients beyond the client base.
#pragma once

#include <cstddef>

#include "windows.h"

namespace zysif {

extern HINSTANCE g_moduleHandle;  // the event clients register their classes with it

struct ProcessName {
  char name[32];
  bool wia;
};

void CopyText(char* to, size_t size, const char* from);
bool GetPortType(const char* portName, char* portType, size_t size);
bool GetDllName(const char* portType, char* library, size_t size);
bool IsPlainFileName(const char* name);
ProcessName NameOfProcess(const char* commandLine);
// Whether a new client of a type would conflict with an open client of the
// same device; the open does not apply it.
bool Conflicts(WORD newType, const char* deviceName);

class Client;
// Whether an address is a client of this process's open-client list.
bool IsOpenClient(Client* c);
Client* CreateEventClient();

}  // namespace zysif

// The fixed record of one recipient that the address book fills for the fax
// send dialog: texts in the system's ANSI code page, each terminated within
// its field and zero-filled behind the text. The library that fills it and
// the bindings that read it both compile this declaration.
#pragma once

#include <cstddef>

#include "windows.h"

#pragma pack(push, 1)
typedef struct _UabRecipient {
  CHAR DisplayName[88];
  CHAR FaxNumber[121];
  CHAR Company[64];
  CHAR Department[44];
  CHAR EmailAddress[96];
  CHAR Text1[48];  // the telephone of the fax number's kind
  CHAR Text2[24];  // fax attribute 1
  CHAR Text3[23];  // fax attribute 2
  BYTE Reserved;   // stays 0: the last text always ends within the record
} UabRecipient;
#pragma pack(pop)
static_assert(sizeof(UabRecipient) == 509);
static_assert(offsetof(UabRecipient, FaxNumber) == 88 && offsetof(UabRecipient, Company) == 209 &&
              offsetof(UabRecipient, Department) == 273 && offsetof(UabRecipient, EmailAddress) == 317 &&
              offsetof(UabRecipient, Text1) == 413 && offsetof(UabRecipient, Text2) == 461 &&
              offsetof(UabRecipient, Text3) == 485 && offsetof(UabRecipient, Reserved) == 508);

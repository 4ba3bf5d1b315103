// What the send dialog library works out without a window: its settings and
// device lookups, the country-code query, the device's job record and the
// job block, the immediate send, the document-store mark, the help-file
// path, and the text filters of the recipient page (the fax-number keys and
// the address book names).
#pragma once

#include <string>
#include <vector>

#include "fxbind.h"
#include "tndsend.h"
#include "windows.h"

namespace senddlg {

// One recipient of the list: the key of the duplicate test is the name with
// the number.
struct FaxRecipientItem {
  std::string name;
  std::string number;  // normalised
  std::string company;
  std::string tempFile;  // a temporary file of the recipient; empty
};

// ---- settings ----

// FaxOnly of Shared\Fax: true also when the key or value is missing (or not
// a DWORD).
bool ReadFaxOnly();
// DefaultFaxDevice: empty when missing, not a string or longer than 259.
std::string DefaultFaxDevice();
// A device name names a key below Devices: not empty and without a backslash.
bool UsableDeviceName(const std::string& device);
// The port of the device's fax printer: the printer whose driver is the
// device's FaxDriver (any letter case). Empty when there is none.
std::string LookupPort(const std::string& device);
// MDL of the device, empty when missing.
std::string LookupModel(const std::string& device);
// CountryCode of the device: 1 when missing or not a DWORD.
LONG RegistryCountryCode(const std::string& device);
void StoreCountryCode(const std::string& device, LONG code);

// The country code of one sheet: asked of the device (client type 6, item
// 11046) until one read succeeds, then kept; the registry's answer
// otherwise, not kept.
struct CountryCache {
  bool known = false;
  LONG value = 1;
};
LONG QueryCountryCode(CountryCache* cache, const std::string& device, const std::string& model,
                      const std::string& port);

// The folder of the help files, ending in a backslash (empty when none).
std::string HelpFolder(bool faxOnly);

// ---- job records ----

// The device's job record from a recipient.
void FillJobRecord(ZYSIF_FAXTX_JOB* job, const FaxRecipientItem& to, LONG countryCode, DWORD resolution,
                   DWORD pageHeight, DWORD colour);

struct SendValues {
  std::string device, port, document;
  DWORD colour = 0, resolution = 0, pageHeight = 0;
};

// The job block from the first recipient: 0; 87 (nothing filled) when a
// path, the port or the model does not fit its field.
DWORD FillJobBlock(TndSendJob* block, const std::vector<FaxRecipientItem>& list, const SendValues& v,
                   const std::string& model, LONG countryCode);

// The immediate send of the first recipient (the document is deleted after
// and *document cleared): 0 for an empty list, 50 without a document, -2
// when the sending mutex cannot be made, else the transmit engine's.
DWORD SendNow(std::vector<FaxRecipientItem>* list, SendValues* v, const std::string& model, LONG countryCode);

// Attribute 1203 of the store object set to 6: 0 or the store's code.
DWORD MarkStoreObject(DWORD objectId);

// ---- recipient texts ----

// The fax-number key filter: whether `ch` may go into an edit holding
// `text` with the selection [selStart, selEnd).
bool AcceptFaxKey(unsigned ch, LONG countryCode, int textLength, int selStart, int selEnd);
// The address book name filter, in place over at most `size` bytes (it stops
// at the terminator): double-byte characters become "..", bytes the device
// cannot print ".", and Cyrillic letters on code page 1251 their Latin look.
void FilterName(char* name, size_t size, UINT codePage, LONG countryCode);
// A text field of an outside record, read only within its width.
std::string FieldText(const char* field, size_t width);

// One record the address book selection gave, as the page adds it: its fax
// number's first 40 characters normalised (`valid` false when refused), its
// display name through the name filter, its company (none in the fax-only
// installation).
struct ChosenEntry {
  bool valid = false;
  std::string name, number, company;
};
ChosenEntry ReadChosenRecord(const UabRecipient& record, LONG countryCode, UINT codePage, bool faxOnly);

}  // namespace senddlg

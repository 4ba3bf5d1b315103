// Machine roots for the setup programs: the product medium on a drive,
// the pre-installed state, models installed by Plug and Play, and the
// snapshot that compares two roots.
#pragma once

#include <string>
#include <vector>

namespace mkroot {

// Copies the medium (the build's build/medium) into a Windows folder of the
// root, every file read-only, as from a disc.
bool LayMedium(const std::string& mediumHost, const std::string& winFolder, std::string* why);

// The state the pre-installer leaves before the cable is plugged: the
// medium's driver folder of the root's family in C:\VorelZY\QD250210
// (C:\VorelZY hidden) and its INFs registered as the pre-installer
// registers them on that family.
bool Preinstall(const std::string& mediumHost, std::string* why);

// Each model's nodes (not present) made and their drivers installed by
// pnpmgr, the code a plug runs; lpt adds the printer on LPT1.
bool InstallModels(const std::string& pnpmgr, const std::vector<std::string>& models, bool lpt, std::string* why);

// Every folder, file, link, registry key and value of the root, as sorted
// lines: "D path attributes", "F path size attributes sha256",
// "L path target", "K key", "V key name type data-in-hex".
std::vector<std::string> SnapshotLines();

}  // namespace mkroot

// The built library, loaded by name.
#pragma once

#include <string>
#include <vector>

#include "hlsmesh/zrp2p.h"

// The export of that name, with its declared type: EXPORTED(library, ZRP2P_Init)(nullptr).
#define EXPORTED(library, name) reinterpret_cast<decltype(&name)>((library).Function(#name))

namespace test {

// The library's own functions, as the Windows export table spells them.
std::vector<std::string> PublishedNames();
// "GetNATType" for "_GetNATType@0".
std::string PlainName(const std::string& published);

// A file of the build folder.
std::string BuildPath(const std::string& name);

class LoadedLibrary {
 public:
  // Throws when it cannot be loaded. On Linux it takes the test's application-data folder.
  LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  ~LoadedLibrary();

  static bool IsInMemory();

  // By its plain name. One of the library's own is looked up as it is published; null when it is not there.
  void* Function(const std::string& name) const;

 private:
  void* m_handle;
};

}  // namespace test

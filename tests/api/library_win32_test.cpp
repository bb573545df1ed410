#include <windows.h>

#include <set>

#include "api/api_fixture.h"

namespace test {
namespace {

using WindowsLibraryTest = ApiFixture;

TEST_F(WindowsLibraryTest, ExportsEachFunctionUnderOneNameAndNothingElse) {
  const auto* image = reinterpret_cast<const char*>(GetModuleHandleA("hlsmesh.dll"));
  const auto* headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  const auto* table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
      image + headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);

  std::set<std::string> found;
  for (const DWORD at :
       std::span(reinterpret_cast<const DWORD*>(image + table->AddressOfNames), table->NumberOfNames)) {
    const std::string name = image + at;
    if (!name.starts_with("crypto_") && !name.starts_with("randombytes") && !name.starts_with("sodium_"))
      found.insert(name);
  }
  const std::vector<std::string> expected = PublishedNames();
  EXPECT_EQ(found, std::set(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace test

#pragma once
// Small archives built byte by byte for the tests, hostile ones included:
// names, modes, flags and sizes exactly as a test wants them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_archives {

struct ZipItem {
  std::string name;
  std::string data;
  bool deflate = true;
  std::uint32_t mode = 0100644;  // Unix mode in the external attributes
  std::uint8_t host = 3;         // 3 Unix, 0 DOS
  std::uint32_t dos_attrs = 0;   // for host 0
  std::uint16_t flags = 0;       // bit 0: encrypted
  std::optional<std::uint32_t> declared_size{};  // a lie about the uncompressed size
  std::optional<std::size_t> same_data_as{};     // share another item's local header and data
};

std::string zip(const std::vector<ZipItem>& items);

struct TarItem {
  std::string name;
  std::string data{};
  char type = '0';  // '0' file, '5' folder, '2' symbolic link, '1' hard link, '3' '4' devices, '6' FIFO
  std::string link{};
  std::uint32_t mode = 0644;
  std::optional<std::uint64_t> declared_size{};  // header size differing from the data
};

// A ustar archive (a pax header carries names over 100 bytes).
std::string tar(const std::vector<TarItem>& items);
// "gz", "bz2", "xz" or "" (plain).
std::string compress(const std::string& bytes, const std::string& how);

void write(const std::filesystem::path& p, const std::string& bytes);

}  // namespace test_archives

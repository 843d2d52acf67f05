#include "workspace/builders.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace test_archives {

namespace {

void u16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& s, std::uint32_t v) {
  u16(s, v & 0xFFFF);
  u16(s, v >> 16);
}

std::string raw_deflate(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string octal(std::uint64_t v, std::size_t width) {
  auto s = fmt::format("{:0{}o}", v, width - 1);
  s.push_back('\0');
  return s;
}

std::string tar_header(const std::string& name, char type, const std::string& link, std::uint32_t mode,
                       std::uint64_t size) {
  std::string h(512, '\0');
  auto put = [&](std::size_t at, const std::string& v) { h.replace(at, v.size(), v); };
  put(0, name.substr(0, 100));
  put(100, octal(mode, 8));
  put(108, octal(0, 8));
  put(116, octal(0, 8));
  put(124, octal(size, 12));
  put(136, octal(0, 12));
  put(148, std::string(8, ' '));
  h[156] = type;
  put(157, link.substr(0, 100));
  put(257, std::string("ustar\0", 6));
  put(263, "00");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put(148, fmt::format("{:06o}", sum) + std::string("\0 ", 2));
  return h;
}

std::string padded(const std::string& data) {
  std::string out = data;
  out.append((512 - data.size() % 512) % 512, '\0');
  return out;
}

}  // namespace

std::string zip(const std::vector<ZipItem>& items) {
  std::string out, central;
  std::vector<std::uint32_t> offsets;
  std::vector<std::string> stored;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    std::string data = it.deflate ? raw_deflate(it.data) : it.data;
    stored.push_back(data);
    auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(it.data.data()),
                                                static_cast<uInt>(it.data.size())));
    auto size = it.declared_size.value_or(static_cast<std::uint32_t>(it.data.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    if (it.same_data_as) {
      offset = offsets[*it.same_data_as];
    } else {
      out += "PK\x03\x04";
      u16(out, 20);
      u16(out, it.flags | 0x0800);
      u16(out, it.deflate ? 8 : 0);
      u16(out, 0);
      u16(out, 0x21);
      u32(out, crc);
      u32(out, static_cast<std::uint32_t>(data.size()));
      u32(out, size);
      u16(out, static_cast<std::uint32_t>(it.name.size()));
      u16(out, 0);
      out += it.name;
      out += data;
    }
    offsets.push_back(offset);
    central += "PK\x01\x02";
    u16(central, (static_cast<std::uint32_t>(it.host) << 8) | 20);
    u16(central, 20);
    u16(central, it.flags | 0x0800);
    u16(central, it.deflate ? 8 : 0);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, crc);
    u32(central, static_cast<std::uint32_t>(data.size()));
    u32(central, size);
    u16(central, static_cast<std::uint32_t>(it.name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, it.host == 3 ? (it.mode << 16) : it.dos_attrs);
    u32(central, offset);
    central += it.name;
  }
  std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  out += "PK\x05\x06";
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<std::uint32_t>(items.size()));
  u16(out, static_cast<std::uint32_t>(items.size()));
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, cd_offset);
  u16(out, 0);
  return out;
}

std::string tar(const std::vector<TarItem>& items) {
  std::string out;
  for (const auto& it : items) {
    if (it.name.size() > 100) {
      std::string rec = " path=" + it.name + "\n";
      std::size_t len = rec.size();
      std::string line;
      for (std::size_t digits = 1;; ++digits) {
        line = std::to_string(len + digits) + rec;
        if (line.size() == len + digits) break;
      }
      out += tar_header("PaxHeader/x", 'x', "", 0644, line.size());
      out += padded(line);
    }
    out += tar_header(it.name, it.type, it.link, it.mode, it.declared_size.value_or(it.data.size()));
    out += padded(it.data);
  }
  out.append(1024, '\0');
  return out;
}

std::string compress(const std::string& in, const std::string& how) {
  if (how.empty()) return in;
  if (how == "gz") {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, in.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
  }
  if (how == "bz2") {
    std::string out(in.size() + in.size() / 100 + 1024, '\0');
    unsigned len = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(in.data()), static_cast<unsigned>(in.size()), 9, 0,
                             0);
    out.resize(len);
    return out;
  }
  if (how == "xz") {
    std::string out(lzma_stream_buffer_bound(in.size()), '\0');
    std::size_t pos = 0;
    lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                            reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
    out.resize(pos);
    return out;
  }
  throw std::runtime_error("unknown compression " + how);
}

void write(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

}  // namespace test_archives

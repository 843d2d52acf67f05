// libFuzzer target: the SKILL.md decoder and parser must answer (a text or a
// refusal) for any bytes, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "local_config/skill_md.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The raw bytes straight into the parser too: it must hold for text that
  // never went through the decoder.
  (void)skill_md::parse(bytes);
  if (auto text = skill_md::decode(bytes)) {
    (void)skill_md::parse(*text);
    auto cut = text->find('\n');
    std::string_view folder = cut == std::string::npos ? std::string_view(*text) : std::string_view(*text).substr(0, cut);
    (void)skill_md::skill_fields(folder.substr(0, 70), *text);
    (void)skill_md::skill_fields("my-skill", *text);
  }
  return 0;
}

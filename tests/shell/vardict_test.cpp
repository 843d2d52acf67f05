// Channel messages reach the page as the one string of a vardict written in
// GVariant's serialized form by hand: a byte off anywhere (a framing offset's
// width at a size boundary above all) and WebKit would read another string,
// or none. GLib's own serializer is the reference.
#include "shell/vardict.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

std::string text_of_size(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

std::string by_glib(std::string_view key, const std::string& text) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", std::string(key).c_str(), g_variant_new_string(text.c_str()));
  GVariant* v = g_variant_ref_sink(g_variant_builder_end(&b));
  std::string out(static_cast<const char*>(g_variant_get_data(v)), g_variant_get_size(v));
  g_variant_unref(v);
  return out;
}

std::string by_hand(std::string_view key, const std::string& text) {
  auto out = gtk_shell::vardict::head(key);
  out += text;
  gtk_shell::vardict::finish(out, key.size());
  return out;
}

TEST(Vardict, MatchesGlibsSerializationAtEveryOffsetWidth) {
  // Around each size where a framing offset widens (1, 2, 4 bytes), for the
  // entry and then the array that holds it.
  const std::size_t sizes[] = {0, 1, 7, 8, 200, 236, 237, 238, 239, 240, 241, 242, 243, 244, 250, 255, 256,
                               65500, 65510, 65512, 65513, 65514, 65515, 65516, 65517, 65518, 65520, 65535,
                               65536, 70000, 4u << 20};
  for (std::string_view key : {"m", "messages"}) {
    for (auto n : sizes) {
      auto text = text_of_size(n);
      EXPECT_EQ(by_hand(key, text), by_glib(key, text)) << "key " << key << ", " << n << " bytes";
    }
  }
}

TEST(Vardict, ReadsBackAsTheSameStringWithoutTrust) {
  for (std::size_t n : {0, 3, 300, 70000}) {
    auto text = "[1,{\"text\":\"" + text_of_size(n) + "\"}]";
    auto bytes = by_hand("m", text);
    GVariant* v = g_variant_ref_sink(
        g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, bytes.data(), bytes.size(), FALSE, nullptr, nullptr));
    EXPECT_TRUE(g_variant_is_normal_form(v)) << n;
    GVariant* m = g_variant_lookup_value(v, "m", G_VARIANT_TYPE_STRING);
    ASSERT_NE(m, nullptr) << n;
    EXPECT_EQ(std::string(g_variant_get_string(m, nullptr)), text);
    g_variant_unref(m);
    g_variant_unref(v);
  }
}

}  // namespace

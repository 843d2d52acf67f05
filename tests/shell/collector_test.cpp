// The bridge keeps WebKit's script context in the program's process small by
// collecting it now and then: the entry point must exist in the installed
// JavaScriptCore and must free what nothing references any more, or the
// program grows with every chat turn again without a word.
#include "shell/collector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ScriptCollector, FreesUnreferencedValuesAndKeepsReferencedOnes) {
  auto collect = gtk_shell::script_collector();
  ASSERT_NE(collect, nullptr) << "the installed JavaScriptCore has no collection entry point";
  JSCContext* context = jsc_context_new();
  constexpr int COUNT = 200;
  int cleared = 0;
  std::vector<JSCWeakValue*> weak;
  JSCValue* kept = nullptr;
  for (int i = 0; i < COUNT; ++i) {
    auto script = "({text: 'call " + std::to_string(i) + "'.repeat(64)})";
    JSCValue* value = jsc_context_evaluate(context, script.c_str(), -1);
    auto* w = jsc_weak_value_new(value);
    g_signal_connect(w, "cleared", G_CALLBACK(+[](JSCWeakValue*, gpointer n) { ++*static_cast<int*>(n); }), &cleared);
    weak.push_back(w);
    if (i == 0) kept = value;
    else g_object_unref(value);
  }
  collect(context, true);
  // The stack is scanned conservatively: a stray word may keep one or two alive.
  EXPECT_GE(cleared, COUNT - 10);
  JSCValue* still = jsc_weak_value_get_value(weak[0]);
  ASSERT_NE(still, nullptr) << "a value still referenced was collected";
  JSCValue* member = jsc_value_object_get_property(still, "text");
  char* text = jsc_value_to_string(member);
  EXPECT_EQ(std::string(text).substr(0, 7), "call 0c");
  g_free(text);
  g_object_unref(member);
  g_object_unref(still);
  g_object_unref(kept);
  for (auto* w : weak) g_object_unref(w);
  g_object_unref(context);
}

}  // namespace

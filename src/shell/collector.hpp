#pragma once
// A full collection of a JavaScriptCore context's heap. WebKit's own context
// in this process (where it reads the page's calls and writes their answers)
// is never collected while calls keep coming; JavaScriptCore has an entry
// point for a collection that its public interface does not declare.
#include <dlfcn.h>
#include <jsc/jsc.h>

namespace gtk_shell {

using ScriptCollector = void (*)(JSCContext* context, bool sanitize_stack);

// Null when the installed JavaScriptCore has no such entry point.
inline ScriptCollector script_collector() {
  static const auto fn =
      reinterpret_cast<ScriptCollector>(dlsym(RTLD_DEFAULT, "_Z24jscContextGarbageCollectP11_JSCContextb"));
  return fn;
}

}  // namespace gtk_shell

// Built into the window tests in the sanitizer tree only.
//
// Some window tests hold a JavaScript engine in the test process itself. As
// it ends, the engine releases its shared pointers through the test
// program's copy of libstdc++'s inline shared-pointer code, which the
// sanitizer instruments. The engine's own types are not instrumented, so the
// vptr check there cannot know them and reports every release. That one
// check, in that one header, is turned off; every other check stays on.
extern "C" const char* __ubsan_default_options() {
  return "suppressions=" MORVEL_GUI_UBSAN_SUPPRESSIONS;
}

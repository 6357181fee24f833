// The leak checker of the sanitizer build asks for this list: fontconfig,
// which GTK loads to lay out text, keeps its configuration until the process
// ends without freeing it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
